"""The QDX driver as people use it: GDAL's tools, python3-gdal and rasterio,
loaded from GDAL_DRIVER_PATH, against what `qdx import` reads from the same
files, level by level.

    gdal_tools_test.py QDX WRITE_FIXTURE WORK_FOLDER
"""
import os
import shutil
import subprocess
import sys
import unittest

import numpy
from osgeo import gdal
import rasterio
from rasterio.windows import Window

gdal.UseExceptions()

QDX, WRITE_FIXTURE, WORK = sys.argv[1:4]
del sys.argv[1:4]


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (command[0], result.returncode, result.stderr))
    return result.stdout


def read_pam(path):
    """A PAM file's pixels as (channels, height, width)."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[:end].splitlines()[1:-1])
    width, height, depth = (int(fields[k]) for k in (b"WIDTH", b"HEIGHT", b"DEPTH"))
    pixels = numpy.frombuffer(data[end:], dtype=numpy.uint8).reshape(height, width, depth)
    return pixels.transpose(2, 0, 1)


def imported(path, level, layout):
    """Level `level` of a QDX file as the plug-in's import delivers it."""
    out = os.path.join(WORK, "import-%s-%d.pam" % (os.path.basename(path), level))
    run(QDX, "import", path, out, "--level", str(level), "--as", layout, "--quiet")
    return read_pam(out)


def translated_raw(path, level):
    """Level `level` of a QDX file through gdal_translate to ENVI's band-sequential raw bytes."""
    out = os.path.join(WORK, "raw-%s-%d.img" % (os.path.basename(path), level))
    overview = ["-ovr", str(level - 1)] if level > 0 else []
    run("gdal_translate", "-q", "-of", "ENVI", "-co", "INTERLEAVE=BSQ", *overview, path, out)
    info = gdal.Info(path, format="json")
    size = info["size"] if level == 0 else info["bands"][0]["overviews"][level - 1]["size"]
    return numpy.fromfile(out, dtype=numpy.uint8).reshape(len(info["bands"]), size[1], size[0])


def write_ppm(path, width, height, channels):
    """An image of `channels` samples a pixel: P6 for 3, PAM for 4 (RGB_ALPHA or CMYK)."""
    y, x, c = numpy.mgrid[0:height, 0:width, 0:channels]
    pixels = ((x * 7 + y * 3 + c * 70 + (x * y) // 64) % 256).astype(numpy.uint8)
    if channels == 3:
        head = b"P6\n%d %d\n255\n" % (width, height)
    else:
        kind = b"RGB_ALPHA" if path.endswith("rgba.pam") else b"CMYK"
        head = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n" % (width, height, kind)
    with open(path, "wb") as f:
        f.write(head + pixels.tobytes())


def write_solid_file(path, width, height):
    """An RGB file of solid tiles, a few hundred KiB however many pixels the
    header claims: the tile of directory entry i is i % 251 in every channel,
    so that a tile shows which entry the driver took."""
    total = 0
    for level in range(7):
        w, h = width >> level, height >> level
        total += -(-w // 128) * -(-h // 128) if w and h else 0
    header = bytearray(512)
    header[0:18] = b"PELK LARGE FORMAT\x1a"
    for offset, value in ((18, 100), (22, width), (26, height), (34, 72000), (38, 3), (58, 0x7)):
        header[offset:offset + 4] = value.to_bytes(4, "little")
    groups_at = 512 + 4 * total
    directory = b"".join((groups_at + 6 * (i % 251)).to_bytes(4, "little") for i in range(total))
    groups = b"".join(bytes((2, v) * 3) for v in range(251))  # three solid records each
    with open(path, "wb") as f:
        f.write(bytes(header) + directory + groups)


def peak_kib(command, environment):
    """The peak resident memory of one run of `command`, in KiB."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode()
    process.stderr.close()
    if process.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (command[0], process.returncode, errors))
    return usage.ru_maxrss


class GdalTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.files = {}  # layout: (path, the import's layout name)
        for layout, name, channels in (("rgb", "rgb.ppm", 3), ("rgba", "rgba.pam", 4), ("cmyk", "cmyk.pam", 4)):
            source = os.path.join(WORK, name)
            write_ppm(source, 1001, 703, channels)
            path = os.path.join(WORK, layout + ".qdx")
            run(QDX, "export", source, path, "--quiet")
            cls.files[layout] = (path, layout)
        for layout in ("grey", "grey-alpha", "cmyk-alpha"):
            path = os.path.join(WORK, layout + ".qdx")
            run(WRITE_FIXTURE, layout, "389", "261", path)
            cls.files[layout] = (path, {"cmyk-alpha": "cmyk"}.get(layout, layout))

    def test_every_level_through_gdal_translate_equals_the_import(self):
        for layout in ("rgb", "rgba", "grey", "cmyk", "grey-alpha", "cmyk-alpha"):
            path, as_layout = self.files[layout]
            width, height = gdal.Info(path, format="json")["size"]
            for level in range(7):
                if width >> level == 0 or height >> level == 0:
                    break
                with self.subTest(layout=layout, level=level):
                    expected = imported(path, level, as_layout)
                    got = translated_raw(path, level)
                    self.assertEqual(got.shape[1:], expected.shape[1:])
                    # A CMYK import holds no alpha: the fifth band is compared below.
                    numpy.testing.assert_array_equal(got[: expected.shape[0]], expected)

    def test_alpha_of_cmyk_is_the_fifth_band(self):
        path, _ = self.files["cmyk-alpha"]
        expected = imported(path, 1, "rgba")[3]
        dataset = gdal.Open(path)  # python3-gdal's bands don't keep their dataset alive
        got = dataset.GetRasterBand(5).GetOverview(0).ReadAsArray()
        numpy.testing.assert_array_equal(got, expected)

    def test_windows_through_python_gdal_and_rasterio(self):
        for layout in ("rgba", "grey"):
            path, as_layout = self.files[layout]
            whole = imported(path, 0, as_layout)
            half = imported(path, 1, as_layout)
            dataset = gdal.Open(path)
            with self.subTest(layout=layout, reader="gdal"):
                numpy.testing.assert_array_equal(
                    dataset.ReadAsArray(117, 130, 150, 91).reshape(whole.shape[0], 91, 150),
                    whole[:, 130:221, 117:267])
                band = dataset.GetRasterBand(1).GetOverview(0)
                numpy.testing.assert_array_equal(band.ReadAsArray(60, 1, 70, 129), half[0, 1:130, 60:130])
            with self.subTest(layout=layout, reader="rasterio"):
                with rasterio.open(path) as r:
                    numpy.testing.assert_array_equal(r.read(window=Window(117, 130, 150, 91)),
                                                     whole[:, 130:221, 117:267])
                    self.assertEqual(r.dtypes[0], "uint8")
                    # A read at the size of a level is served by that overview.
                    numpy.testing.assert_array_equal(r.read(out_shape=half.shape), half)

    def test_gdalinfo_shows_six_overviews_colours_and_resolution(self):
        path, _ = self.files["cmyk"]
        info = gdal.Info(path, format="json")
        self.assertEqual(info["driverShortName"], "QDX")
        self.assertEqual([b["colorInterpretation"] for b in info["bands"]], ["Cyan", "Magenta", "Yellow", "Black"])
        self.assertEqual([o["size"] for o in info["bands"][0]["overviews"]],
                         [[500, 351], [250, 175], [125, 87], [62, 43], [31, 21], [15, 10]])
        self.assertEqual([b["block"] for b in info["bands"]], [[128, 128]] * 4)
        self.assertEqual(info["metadata"][""]["TIFFTAG_XRESOLUTION"], "72")
        self.assertEqual(info["metadata"][""]["TIFFTAG_RESOLUTIONUNIT"], "2 (pixels/inch)")
        self.assertNotIn("geoTransform", info)
        text = run("gdalinfo", path)
        self.assertIn("Overviews: 500x351, 250x175, 125x87, 62x43, 31x21, 15x10", text)
        grey = gdal.Info(self.files["grey-alpha"][0], format="json")
        self.assertEqual([b["colorInterpretation"] for b in grey["bands"]], ["Gray", "Alpha"])
        # 389 x 261: level 6 is 6 x 4; an image too small for a level has fewer overviews.
        self.assertEqual(len(grey["bands"][0]["overviews"]), 6)

    def test_cog_carries_the_pixels_and_overviews(self):
        path, _ = self.files["rgba"]
        out = os.path.join(WORK, "rgba-cog.tif")
        run("gdal_translate", "-q", "-of", "COG", path, out)
        cog = gdal.Open(out)
        self.assertEqual(cog.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE"), "COG")
        numpy.testing.assert_array_equal(cog.ReadAsArray(), imported(path, 0, "rgba"))
        self.assertEqual(cog.GetRasterBand(1).GetOverviewCount(), 6)
        # The COG's first overview is the file's level 1, alpha and all.
        numpy.testing.assert_array_equal(
            numpy.stack([cog.GetRasterBand(b).GetOverview(0).ReadAsArray() for b in range(1, 5)]),
            imported(path, 1, "rgba"))

    def test_gdallocationinfo_gives_a_pixel(self):
        path, _ = self.files["rgb"]
        whole = imported(path, 0, "rgb")
        for x, y in ((0, 0), (1000, 702), (640, 131)):
            values = run("gdallocationinfo", "-valonly", path, str(x), str(y)).split()
            self.assertEqual([int(v) for v in values], list(whole[:, y, x]), (x, y))

    def test_world_file_and_aux_xml_beside_the_file(self):
        path = os.path.join(WORK, "placed.qdx")
        shutil.copy(self.files["grey"][0], path)
        with open(os.path.join(WORK, "placed.wld"), "w") as f:
            f.write("0.5\n0\n0\n-0.5\n1000.25\n2000.25\n")
        with open(path + ".aux.xml", "w") as f:
            f.write('<PAMDataset><Metadata><MDI key="TITLE">harbour</MDI></Metadata></PAMDataset>\n')
        dataset = gdal.Open(path)
        self.assertEqual(dataset.GetGeoTransform(), (1000.0, 0.5, 0.0, 2000.5, 0.0, -0.5))
        self.assertEqual(dataset.GetMetadataItem("TITLE"), "harbour")
        self.assertEqual(sorted(os.path.basename(f) for f in dataset.GetFileList()),
                         ["placed.qdx", "placed.qdx.aux.xml", "placed.wld"])

    def test_a_damaged_file_is_an_error_in_the_words_of_qdx(self):
        path, _ = self.files["rgb"]
        with open(path, "rb") as f:
            data = f.read()

        def import_error(damaged):
            result = subprocess.run([QDX, "import", damaged, os.path.join(WORK, "damaged.pam")],
                                    capture_output=True, text=True)
            self.assertNotEqual(result.returncode, 0)
            return result.stderr.strip().removeprefix("qdx import: ")

        cut = os.path.join(WORK, "cut.qdx")
        with open(cut, "wb") as f:
            f.write(data[: len(data) // 2])  # the directory stands, the last groups are gone
        result = subprocess.run(["gdal_translate", "-q", "-of", "GTiff", cut, os.path.join(WORK, "cut.tif")],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("is truncated", import_error(cut))
        self.assertIn("ERROR 3: " + import_error(cut), result.stderr)
        bad_version = os.path.join(WORK, "version.qdx")
        with open(bad_version, "wb") as f:
            f.write(data[:18] + (101).to_bytes(4, "little") + data[22:4096])
        self.assertIn("version is 101", import_error(bad_version))
        with self.assertRaises(RuntimeError) as refusal:
            gdal.Open(bad_version)
        self.assertEqual(str(refusal.exception), import_error(bad_version))

    def test_named_alone_the_driver_reads_a_file_without_the_signature(self):
        path = os.path.join(WORK, "unsigned.qdx")
        with open(self.files["grey"][0], "rb") as f:
            data = bytearray(f.read())
        data[0] = ord("Q")
        with open(path, "wb") as f:
            f.write(data)
        expected = imported(path, 0, "grey")
        with self.assertRaisesRegex(RuntimeError, "not recognized as a supported file format"):
            gdal.Open(path)
        dataset = gdal.OpenEx(path, allowed_drivers=["QDX"])
        numpy.testing.assert_array_equal(dataset.ReadAsArray().reshape(expected.shape), expected)
        with rasterio.open(path, driver="QDX") as r:
            numpy.testing.assert_array_equal(r.read(), expected)
        self.assertIn("Overviews: 194x130", run("gdalinfo", "-if", "QDX", path))

    def test_memory_stays_bounded_whatever_the_size(self):
        # Every pixel of every level read, of 4096^2 and of 16384^2 pixels (768 MiB
        # of level 0): with 16 MB of block cache the larger costs hardly more.
        environment = dict(os.environ, GDAL_CACHEMAX="16")
        # Blocks leave the cache all the time: the sanitizer's quarantine of freed memory would grow with them.
        if "ASAN_OPTIONS" in environment:
            environment["ASAN_OPTIONS"] += ":quarantine_size_mb=8"
        peaks = {}
        for side in (4096, 16384):
            path = os.path.join(WORK, "large-%d.qdx" % side)
            write_solid_file(path, side, side)
            peaks[side] = peak_kib(["gdalinfo", "-checksum", path], environment)
        self.assertLess(peaks[16384] - peaks[4096], 48 * 1024, peaks)

    def test_tiles_of_a_large_directory_come_from_their_own_entries(self):
        # 128 x 128 tiles at level 0: the driver reads the directory ahead, a
        # stretch at a time; these reads cross stretches, forward and back.
        path = os.path.join(WORK, "large-directory.qdx")
        write_solid_file(path, 16384, 16384)
        dataset = gdal.Open(path)  # kept: the band doesn't keep it alive
        band = dataset.GetRasterBand(1)
        # (overview, the level's first entry, tile rows): rows 31 and 32 hold entries 3968 to 4223.
        for overview, first, rows in ((-1, 0, range(31, 33)), (0, 128 * 128, range(0, 2)),
                                      (-1, 0, range(0, 2)), (0, 128 * 128, range(62, 64))):
            reader = band if overview < 0 else band.GetOverview(overview)
            across = -(-reader.XSize // 128)
            with self.subTest(overview=overview, rows=rows):
                pixels = reader.ReadAsArray(0, rows[0] * 128, reader.XSize, len(rows) * 128)
                expected = numpy.array([[(first + r * across + c) % 251 for c in range(across)] for r in rows])
                numpy.testing.assert_array_equal(pixels[::128, ::128], expected)


if __name__ == "__main__":
    unittest.main()
