// What export makes of what an image says about its pixels: its EXIF
// orientation in each format, an ICC profile for RGB, grey and CMYK, and
// 16-bit samples, with the note for each.
#include <gtest/gtest.h>
#include <lcms2.h>

#include "image_fixtures.h"
#include "image_writing.h"
#include "tool/formats/turned_reader.h"
#include "tool_runner.h"

namespace {

// Where displayed pixel (x, y) of a stored w x h image lies in it, for each
// EXIF orientation, as the EXIF standard describes the eight.
void storedPixelOf(int32_t orientation, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* sx, int32_t* sy) {
  // From 5 on the axes swap, so sx follows y and sy follows x, and the shown image is h wide and w
  // high. For a stored 40x24 image, orientation 6 takes shown pixel (0, 0) from stored (0, 23),
  // the bottom left corner, and orientation 8 takes it from (39, 0), the top right. 1 and any
  // value outside 2 to 8 leave the pixel where it is.
  switch (orientation) {
    case 2: *sx = w - 1 - x, *sy = y; break;
    case 3: *sx = w - 1 - x, *sy = h - 1 - y; break;
    case 4: *sx = x, *sy = h - 1 - y; break;
    case 5: *sx = y, *sy = x; break;
    case 6: *sx = y, *sy = h - 1 - x; break;
    case 7: *sx = w - 1 - y, *sy = h - 1 - x; break;
    case 8: *sx = w - 1 - y, *sy = x; break;
    default: *sx = x, *sy = y; break;
  }
}

// Builds the expected image one pixel at a time by asking where each shown pixel is stored. It is
// slow but independent of the strip-wise turn it is compared with.
Raster shownUpright(const Raster& stored, int32_t orientation) {
  Raster shown;
  bool across = orientation >= 5;
  allocateRaster(&shown, across ? stored.height : stored.width, across ? stored.width : stored.height, stored.layout);
  // Pixels are copied whole, so this works for any layout whatever its number of bytes.
  size_t bytes = size_t(layoutBytes(stored.layout));
  for (int32_t y = 0; y < shown.height; ++y) {
    for (int32_t x = 0; x < shown.width; ++x) {
      int32_t sx = 0, sy = 0;
      storedPixelOf(orientation, x, y, stored.width, stored.height, &sx, &sy);
      std::copy_n(stored.row(sy) + size_t(sx) * bytes, bytes, shown.row(y) + size_t(x) * bytes);
    }
  }
  return shown;
}

// TIFF-structured EXIF that holds one tag: Orientation.
std::vector<uint8_t> exifWithOrientation(uint8_t orientation) {
  // A SHORT fills only the first two of the entry's four value bytes, low byte first here, so one
  // byte holds an orientation and the rest stay 0.
  return {'I', 'I', 42, 0,                // little-endian TIFF header
          8, 0, 0, 0,                     // the first directory at byte 8
          1, 0,                           // one entry:
          0x12, 0x01, 3, 0, 1, 0, 0, 0,   // tag 0x0112 (Orientation), SHORT, one value,
          orientation, 0, 0, 0,           // the value
          0, 0, 0, 0};                    // no next directory
}

// A reader over a raster held whole, as the tool's readers give rows.
class RasterReader : public ImageReader {
 public:
  // The parameter has been moved from when the body runs, so the sizes must be read from raster_.
  RasterReader(Raster raster, int32_t orientation) : raster_(std::move(raster)) {
    info_.width = raster_.width;
    info_.height = raster_.height;
    info_.layout = raster_.layout;
    info_.orientation = orientation;
  }
  // Rows come strictly from top to bottom and there is no check for the end, so a caller may ask
  // for at most height rows.
  bool readRow(uint8_t* row, std::string*) override {
    std::copy_n(raster_.row(next_++), raster_.rowBytes(), row);
    return true;
  }

 private:
  Raster raster_;
  int32_t next_ = 0;
};

TEST(FaithfulPixelsTest, EveryOrientationTurnsToTheShownPixels) {
  // Strips of three columns: a bound this small makes the turn read back many.
  const int64_t bound = 700;
  // Unequal sides make a missing swap of width and height show, which a square image would hide.
  Raster stored = sampleRaster(37, 23, Layout::Rgb);
  for (int32_t orientation = 1; orientation <= 8; ++orientation) {
    std::string error;
    // The raster is copied into a new reader each time, as a reader gives its rows once and
    // turnUpright takes ownership of it.
    std::unique_ptr<ImageReader> turned =
        turnUpright(std::make_unique<RasterReader>(stored, orientation), bound, &error);
    ASSERT_NE(nullptr, turned) << error;
    Raster expected = shownUpright(stored, orientation);
    ASSERT_EQ(expected.width, turned->info().width) << orientation;
    ASSERT_EQ(expected.height, turned->info().height) << orientation;
    // The turned reader must report 1, or whoever reads from it would turn the pixels a second
    // time.
    EXPECT_EQ(1, turned->info().orientation);
    Raster got;
    allocateRaster(&got, expected.width, expected.height, Layout::Rgb);
    for (int32_t y = 0; y < got.height; ++y) ASSERT_TRUE(turned->readRow(got.row(y), &error)) << error;
    EXPECT_TRUE(expected.pixels == got.pixels) << "orientation " << orientation;
  }
}

TEST(FaithfulPixelsTest, ATurnWhoseColumnPassesTheBoundIsRefused) {
  std::string error;
  // The same image turns within a bound of 700 bytes in the test above; 200 is too few. The
  // refusal is a null reader, and the message has to name the option that avoids the turn.
  EXPECT_EQ(nullptr, turnUpright(std::make_unique<RasterReader>(sampleRaster(37, 23, Layout::Rgb), 6), 200, &error));
  EXPECT_NE(std::string::npos, error.find("--no-rotate")) << error;
}

// Exports `image` and imports level 0 back as PAM.
Raster exported(const std::string& image, const std::string& options, ToolRun* run) {
  // The names are added to the full image name, as in turned.png.qdx, so turned.png and turned.tif
  // do not overwrite each other's files. A second call for one image replaces both files.
  std::string qdx = image + ".qdx", back = image + ".pam";
  *run = runTool("export " + image + " " + qdx + " " + options);
  // The export's run goes back to the caller, who looks for notes in it; the import's output is
  // reported only on failure.
  EXPECT_EQ(0, run->status) << run->err;
  ToolRun imported = runTool("import " + qdx + " " + back);
  EXPECT_EQ(0, imported.status) << imported.err;
  Raster raster;
  std::string error;
  EXPECT_TRUE(readThroughReader(back, ReadOptions(), &raster, &error)) << error;
  return raster;
}

TEST(FaithfulPixelsTest, EachFormatsOrientationIsAppliedUnlessNoRotate) {
  std::string folder = testFolder();
  Raster stored = sampleRaster(40, 24, Layout::Rgb);
  // The stored 40x24 image is shown as 24x40.
  Raster upright = shownUpright(stored, 6);
  std::string png = folder + "/turned.png", tiff = folder + "/turned.tif", jpeg = folder + "/turned.jpg";
  ImageExtras extras;
  extras.exif = exifWithOrientation(6);
  writePngImage(png, stored, false, extras);
  TiffPage page;
  page.width = 40, page.height = 24, page.stored = stored.pixels;
  ImageExtras tagged;
  // TIFF keeps the orientation as a tag in its own directory, so it is set apart from the EXIF
  // block that the PNG and the JPEG get.
  tagged.tiffOrientation = 6;
  writeTiffPages(tiff, {page}, tagged);
  writeJpegImage(jpeg, stored, false, 100, extras);
  for (const std::string& image : {png, tiff}) {
    ToolRun run;
    Raster back = exported(image, "", &run);
    // The width is compared as well because 24x40 and 40x24 have pixel buffers of equal length.
    EXPECT_TRUE(upright.pixels == back.pixels && back.width == 24) << image;
    EXPECT_NE(std::string::npos, run.err.find("turned 90 degrees clockwise (EXIF orientation 6)")) << run.err;
    Raster kept = exported(image, "--no-rotate", &run);
    EXPECT_TRUE(stored.pixels == kept.pixels) << image;
    EXPECT_NE(std::string::npos, run.err.find("--no-rotate keeps the stored order")) << run.err;
  }
  // Even at the highest quality JPEG can change values, so the expected pixels start from the
  // decoded file. This read leaves them in stored order, which is why they are turned here before
  // comparing.
  Raster decoded;
  std::string error;
  ASSERT_TRUE(readThroughReader(jpeg, ReadOptions(), &decoded, &error)) << error;
  ToolRun run;
  EXPECT_TRUE(shownUpright(decoded, 6).pixels == exported(jpeg, "", &run).pixels);
}

struct ProfileClose {
  // An lcms profile handle is a plain void pointer, which unique_ptr cannot delete by itself. The
  // deleter is not called for a null handle.
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

// Adds the description to the profile passed in, then saves it. The tool's notes quote this text
// in brackets, which is how the tests recognise the profile.
std::vector<uint8_t> bytesOf(cmsHPROFILE profile, const char* description) {
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", description);
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  // cmsWriteTag keeps its own copy, so the text can be freed before the profile is saved.
  cmsMLUfree(text);
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only gives the size; the second fills the buffer.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  return bytes;
}

// An RGB of wider primaries than sRGB's, and a gamma of 2.2.
Profile wideRgb() {
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  // One curve serves all three channels, so it is freed once, after the profile has taken its
  // copies.
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(gamma);
  return profile;
}

// The pixels through LittleCMS's own transform to sRGB, from the profile as the file holds it.
Raster inSrgb(const Raster& source, const std::vector<uint8_t>& profile, cmsUInt32Number inFormat, Layout outLayout) {
  // Opened from the saved bytes and not from the profile in memory, because saving rounds the
  // numbers to the file's fixed-point form and the tool sees only those.
  Profile from(cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size())));
  Profile srgb(cmsCreate_sRGBProfile());
  // The results are compared for exact equality, so a change of intent here or in the tool's
  // conversion can fail the tests.
  cmsHTRANSFORM transform =
      cmsCreateTransform(from.get(), inFormat, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  Raster out;
  allocateRaster(&out, source.width, source.height, outLayout);
  // Converts the raster as one run of pixels, 30 * 20 = 600 of them, which needs rows without
  // padding between them. The raster must have the layout inFormat names, and outLayout must be
  // three bytes a pixel.
  cmsDoTransform(transform, source.pixels.data(), out.pixels.data(), cmsUInt32Number(source.width * source.height));
  cmsDeleteTransform(transform);
  return out;
}

TEST(FaithfulPixelsTest, AnRgbOrGreyProfileIsConvertedToSrgbUnlessKeepValues) {
  std::string folder = testFolder();
  Raster rgb = sampleRaster(30, 20, Layout::Rgb);
  Profile wide = wideRgb();
  ImageExtras extras;
  extras.iccProfile = bytesOf(wide.get(), "Wide test RGB");
  std::string image = folder + "/wide.png";
  writePngImage(image, rgb, false, extras);
  ToolRun run;
  Raster back = exported(image, "", &run);
  Raster expected = inSrgb(rgb, extras.iccProfile, TYPE_RGB_8, Layout::Rgb);
  EXPECT_TRUE(expected.pixels == back.pixels);
  // Without this, a profile that happened to change nothing would let the check above pass even if
  // the tool ignored it.
  EXPECT_FALSE(rgb.pixels == back.pixels) << "the conversion changes these values";
  EXPECT_NE(std::string::npos, run.err.find("(Wide test RGB): its colours are converted to sRGB")) << run.err;
  Raster kept = exported(image, "--keep-values", &run);
  EXPECT_TRUE(rgb.pixels == kept.pixels);
  EXPECT_NE(std::string::npos, run.err.find("--keep-values keeps the values")) << run.err;

  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  Profile grey(cmsCreateGrayProfile(cmsD50_xyY(), linear));
  cmsFreeToneCurve(linear);
  Raster greys = sampleRaster(30, 20, Layout::Grey);
  // Replaces the RGB profile in the same extras, so only the grey one goes into the JPEG.
  extras.iccProfile = bytesOf(grey.get(), "Linear grey");
  image = folder + "/grey.jpg";
  writeJpegImage(image, greys, false, 100, extras);
  Raster decoded;
  std::string error;
  // The baseline is again the decoded JPEG. It must come back as Grey, since inSrgb is told to
  // read one byte a pixel.
  ASSERT_TRUE(readThroughReader(image, ReadOptions(), &decoded, &error)) << error;
  back = exported(image, "", &run);
  EXPECT_TRUE(inSrgb(decoded, extras.iccProfile, TYPE_GRAY_8, Layout::Rgb).pixels == back.pixels);
  EXPECT_NE(std::string::npos, run.err.find("(Linear grey): its colours are converted to sRGB")) << run.err;
}

TEST(FaithfulPixelsTest, AnSrgbProfileChangesNothingAndACmykOneIsDropped) {
  std::string folder = testFolder();
  Raster rgb = sampleRaster(30, 20, Layout::Rgb);
  Profile srgb(cmsCreate_sRGBProfile());
  ImageExtras extras;
  extras.iccProfile = bytesOf(srgb.get(), "sRGB IEC61966-2.1");
  std::string image = folder + "/srgb.png";
  writePngImage(image, rgb, false, extras);
  ToolRun run;
  EXPECT_TRUE(rgb.pixels == exported(image, "", &run).pixels);
  // The word must be missing from the whole of standard error: an sRGB profile needs no conversion
  // and is not worth a note.
  EXPECT_EQ(std::string::npos, run.err.find("note")) << run.err;

  // A CMYK profile's header and description are all the tool looks at.
  Profile cmyk(cmsCreateProfilePlaceholder(nullptr));
  // A placeholder has no colour tables, so these header fields and the description are all there
  // is to recognise it by.
  cmsSetColorSpace(cmyk.get(), cmsSigCmykData);
  cmsSetPCS(cmyk.get(), cmsSigLabData);
  cmsSetDeviceClass(cmyk.get(), cmsSigOutputClass);
  Raster inks = sampleRaster(30, 20, Layout::Cmyk);
  TiffPage page;
  page.width = 30, page.height = 20, page.samples = 4, page.photometric = 5;  // separated
  page.stored = inks.pixels;
  extras.iccProfile = bytesOf(cmyk.get(), "Press CMYK");
  image = folder + "/inks.tif";
  writeTiffPages(image, {page}, extras);
  std::string qdx = folder + "/inks.qdx", back = folder + "/inks.pam";
  // The commands are run directly because exported() has no way to pass --as to the import.
  run = runTool("export " + image + " " + qdx);
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("(Press CMYK): QDX holds none, so it is dropped")) << run.err;
  ASSERT_EQ(0, runTool("import " + qdx + " " + back + " --as cmyk").status);
  Raster kept;
  std::string error;
  ASSERT_TRUE(readThroughReader(back, ReadOptions(), &kept, &error)) << error;
  // The profile is dropped, but the ink values must come through unchanged.
  EXPECT_TRUE(inks.pixels == kept.pixels);
}

TEST(FaithfulPixelsTest, SixteenBitSamplesAreNotedWithTheirRounding) {
  std::string folder = testFolder();
  TiffPage page;
  page.width = 2, page.height = 1, page.bits = 16, page.samples = 1, page.photometric = 1;  // min-is-black
  // Keeping the high byte gives 0x12 and 0x34, while rounding 0x12FF to the nearest 8-bit value
  // would give 0x13. This test looks at the note about it, not at the pixels.
  page.stored = {0xFF, 0x12, 0x80, 0x34};  // 0x12FF and 0x3480 in little-endian order
  std::string image = folder + "/deep.tif";
  writeTiffPages(image, {page});
  ToolRun run = runTool("export " + image + " " + folder + "/deep.qdx");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("16-bit samples reduced to 8 bits by keeping each one's high byte"))
      << run.err;
  // The same export with --quiet must leave the note out.
  EXPECT_EQ(std::string::npos, runTool("export " + image + " " + folder + "/quiet.qdx --quiet").err.find("note"));
}

}  // namespace
