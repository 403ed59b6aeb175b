// TIFF through libtiff: 8-bit grey, RGB and CMYK, each with or without alpha
// (CMYK with alpha is read without it, since a QDX export has no such layout).
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <vector>

#include "tool/image_io.h"

namespace {

// libtiff reports through a process-wide handler; the tool is single-threaded.
std::string lastTiffError;

// Keeps the latest message for the functions below to append to their own. Text past 511
// characters is cut off by vsnprintf.
void onTiffError(const char*, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  lastTiffError = text;
}

// Closes the handle on every way out of readTiff and writeTiff. TIFFClose returns nothing, so
// errors have to be looked for before it runs.
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// Maps the TIFF tags to a raster layout and says in *keep how many leading samples of a pixel go
// into it. The caller must first make sure that extra is not above samples, or the subtraction
// wraps.
bool layoutOf(uint16_t photometric, uint16_t samples, uint16_t extra, Layout* layout, uint16_t* keep) {
  uint16_t colour = static_cast<uint16_t>(samples - extra);
  *keep = samples;
  // Of several extra samples the first is kept: RGB with samples 5 and extra 2 has colour 3 and
  // keep 4. CMYK with one extra has samples 5 and keep 4, which drops the extra.
  if ((photometric == PHOTOMETRIC_MINISBLACK) && colour == 1) {
    *layout = extra ? Layout::GreyAlpha : Layout::Grey;
    *keep = extra ? 2 : 1;
  } else if (photometric == PHOTOMETRIC_RGB && colour == 3) {
    *layout = extra ? Layout::Rgba : Layout::Rgb;
    *keep = extra ? 4 : 3;
  } else if (photometric == PHOTOMETRIC_SEPARATED && colour == 4) {
    *layout = Layout::Cmyk;
    *keep = 4;
  } else {
    return false;
  }
  return true;
}

// Gives pixels per inch, rounded, or 0 when the file has no resolution or a unit that is neither
// inch nor centimetre. For example, 118.11 per centimetre times 2.54 is 299.9994, which becomes
// 300.
int32_t resolutionOf(TIFF* tiff) {
  float x = 0;
  uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x)) return 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_CENTIMETER) return static_cast<int32_t>(std::lround(x * 2.54));
  if (unit == RESUNIT_INCH) return static_cast<int32_t>(std::lround(x));
  return 0;
}

}  // namespace

bool readTiff(const std::string& path, Raster* raster, std::string* error) {
  TIFFSetErrorHandler(onTiffError);
  TIFFSetWarningHandler(nullptr);
  // The message outlives a call, so an old one would otherwise turn up in this file's error text.
  lastTiffError.clear();
  Tiff tiff(TIFFOpen(path.c_str(), "r"));
  if (!tiff) {
    *error = "cannot read TIFF '" + path + "': " + lastTiffError;
    return false;
  }
  uint32_t width = 0, height = 0;
  uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG, extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  // The Defaulted calls fill in the TIFF default for an absent tag. For bits per sample that is 1,
  // so a file without the tag is refused below.
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  // Photometric is fetched without a library default, so an absent tag is treated as grey with
  // black at zero.
  if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  Layout layout;
  uint16_t keep = 0;
  // The order matters: extra is compared with samples before layoutOf subtracts one from the
  // other.
  if (bits != 8 || planar != PLANARCONFIG_CONTIG || extra > samples ||
      !layoutOf(photometric, samples, extra, &layout, &keep)) {
    *error = "'" + path + "' is a TIFF layout qdx does not read (it reads 8-bit interleaved grey, RGB and CMYK)";
    return false;
  }
  // TIFF sizes are unsigned 32-bit and the raster's are signed, so the range is tested before the
  // casts.
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
      !allocateRaster(raster, static_cast<int32_t>(width), static_cast<int32_t>(height), layout)) {
    *error = "'" + path + "' is too large to hold in memory";
    return false;
  }
  raster->resolution = resolutionOf(tiff.get());
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tiff.get())));
  // The copy loop reads width * samples bytes of the line, so a shorter scanline buffer would be
  // overrun.
  if (line.size() < size_t(width) * samples) {
    *error = "'" + path + "' has an unexpected row size";
    return false;
  }
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff.get(), line.data(), y, 0) < 0) {
      *error = "cannot read row " + std::to_string(y) + " of TIFF '" + path + "': " + lastTiffError;
      return false;
    }
    uint8_t* out = raster->row(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      // Source and target step differently when samples are dropped. With samples 5 and keep 4,
      // pixel 2 goes from bytes 10 to 13 of the line to bytes 8 to 11 of the row.
      for (uint16_t s = 0; s < keep; ++s) out[size_t(x) * keep + s] = line[size_t(x) * samples + s];
    }
  }
  return true;
}

bool writeTiff(const std::string& path, const Raster& raster, std::string* error) {
  TIFFSetErrorHandler(onTiffError);
  TIFFSetWarningHandler(nullptr);
  lastTiffError.clear();
  Tiff tiff(TIFFOpen(path.c_str(), "w"));
  if (!tiff) {
    *error = "cannot create TIFF '" + path + "': " + lastTiffError;
    return false;
  }
  // Counts alpha as well; the EXTRASAMPLES tag below tells readers that the last sample isn't
  // colour.
  uint16_t samples = static_cast<uint16_t>(layoutBytes(raster.layout));
  bool alpha = raster.layout == Layout::Rgba || raster.layout == Layout::GreyAlpha;
  uint16_t photometric = raster.layout == Layout::Cmyk                                     ? PHOTOMETRIC_SEPARATED
                         : raster.layout == Layout::Grey || raster.layout == Layout::GreyAlpha ? PHOTOMETRIC_MINISBLACK
                                                                                            : PHOTOMETRIC_RGB;
  // TIFFSetField is variadic, so the compiler doesn't convert its arguments; the casts give the
  // types libtiff takes from the list.
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(raster.width));
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(raster.height));
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Must come after the size, sample and compression tags, because libtiff works out the default
  // strip from them.
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
  if (raster.layout == Layout::Cmyk) TIFFSetField(tiff.get(), TIFFTAG_INKSET, INKSET_CMYK);
  if (alpha) {
    uint16_t extraType = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, &extraType);
  }
  // A resolution of 0 means unknown. Leaving the tags out makes resolutionOf return 0 again when
  // the file is read back.
  if (raster.resolution > 0) {
    TIFFSetField(tiff.get(), TIFFTAG_XRESOLUTION, static_cast<float>(raster.resolution));
    TIFFSetField(tiff.get(), TIFFTAG_YRESOLUTION, static_cast<float>(raster.resolution));
    TIFFSetField(tiff.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  // TIFFWriteScanline takes a non-const buffer, so rows go through this copy and the const raster
  // stays untouched.
  std::vector<uint8_t> line(raster.rowBytes());
  for (int32_t y = 0; y < raster.height; ++y) {
    std::copy(raster.row(y), raster.row(y) + raster.rowBytes(), line.begin());
    if (TIFFWriteScanline(tiff.get(), line.data(), static_cast<uint32_t>(y), 0) < 0) {
      *error = "cannot write TIFF '" + path + "': " + lastTiffError;
      return false;
    }
  }
  // Pushes out the last strip and the directory while a failure can still be reported; the closing
  // call has no result to test.
  if (!TIFFFlush(tiff.get())) {
    *error = "cannot write TIFF '" + path + "': " + lastTiffError;
    return false;
  }
  return true;
}
