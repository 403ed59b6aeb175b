// TIFF through libtiff, in strips of rows as they come, uncompressed, as TIFF
// writers do by default (LZW took five times as long): grey, RGB and CMYK,
// each with or without alpha (unassociated).
#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tool/formats/format_writers.h"

namespace {

constexpr size_t kStripBytes = 256 * 1024;  // what libtiff holds before it writes a strip
// Classic TIFF offsets are 32-bit; an image whose samples alone come near 4 GiB
// is written as BigTIFF, which fewer programs read, but which holds it.
constexpr uint64_t kClassicTiffBytes = uint64_t(3) << 30;

// libtiff reports through a process-wide handler; the tool is single-threaded.
std::string lastTiffMessage;

// libtiff's messages don't say why a write failed; errno does.
std::string tiffFailure() {
  int code = errno;
  return lastTiffMessage + (code ? std::string(" (") + std::strerror(code) + ")" : "");
}

void onTiffError(const char*, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  lastTiffMessage = text;
}

uint16_t photometricOf(Layout layout) {
  switch (layout) {
    case Layout::Cmyk: return PHOTOMETRIC_SEPARATED;
    case Layout::Grey:
    case Layout::GreyAlpha: return PHOTOMETRIC_MINISBLACK;
    default: return PHOTOMETRIC_RGB;
  }
}

class TiffWriter : public ImageWriter {
 public:
  TiffWriter(TIFF* tiff, std::string path, const ImageInfo& info)
      : tiff_(tiff), path_(std::move(path)), rowBytes_(size_t(info.width) * size_t(layoutBytes(info.layout))) {}
  ~TiffWriter() override {
    if (tiff_) TIFFClose(tiff_);
  }

  void describe(const ImageInfo& info) {
    TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(info.width));
    TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(info.height));
    TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(layoutBytes(info.layout)));
    TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, photometricOf(info.layout));
    TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    size_t rows = rowBytes_ >= kStripBytes ? 1 : kStripBytes / rowBytes_;
    TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows));
    if (info.layout == Layout::Cmyk) TIFFSetField(tiff_, TIFFTAG_INKSET, INKSET_CMYK);
    if (info.layout == Layout::Rgba || info.layout == Layout::GreyAlpha) {
      uint16_t extraType = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tiff_, TIFFTAG_EXTRASAMPLES, 1, &extraType);
    }
    if (info.resolution > 0) {
      TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<float>(info.resolution));
      TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, static_cast<float>(info.resolution));
      TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
  }

  bool writeRow(const uint8_t* row, std::string* error) override {
    // libtiff may encode in place, so it gets a copy of the caller's row.
    line_.assign(row, row + rowBytes_);
    errno = 0;
    if (TIFFWriteScanline(tiff_, line_.data(), nextRow_, 0) < 0) return fail(error);
    ++nextRow_;
    return true;
  }

  bool finish(std::string* error) override {
    TIFF* tiff = tiff_;
    tiff_ = nullptr;
    errno = 0;
    bool flushed = TIFFFlush(tiff) != 0;
    TIFFClose(tiff);
    return flushed || fail(error);
  }

 private:
  bool fail(std::string* error) {
    *error = "cannot write TIFF '" + path_ + "': " + tiffFailure();
    return false;
  }

  TIFF* tiff_;
  std::string path_;
  size_t rowBytes_;
  uint32_t nextRow_ = 0;
  std::vector<uint8_t> line_;
};

}  // namespace

std::unique_ptr<ImageWriter> openTiffWriter(const std::string& path, const ImageInfo& info, std::string* error) {
  TIFFSetErrorHandler(onTiffError);
  TIFFSetWarningHandler(nullptr);
  lastTiffMessage.clear();
  errno = 0;
  uint64_t samples = uint64_t(info.width) * uint64_t(info.height) * uint64_t(layoutBytes(info.layout));
  TIFF* tiff = TIFFOpen(path.c_str(), samples > kClassicTiffBytes ? "w8" : "w");
  if (!tiff) {
    *error = "cannot create TIFF '" + path + "': " + tiffFailure();
    return nullptr;
  }
  auto writer = std::make_unique<TiffWriter>(tiff, path, info);
  writer->describe(info);
  return writer;
}
