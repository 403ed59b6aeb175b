// TIFF through libtiff, as rows come: grey, RGB and CMYK, each with or without
// alpha (unassociated); uncompressed by default, as TIFF writers do, or with
// deflate, LZW (both over horizontal differences) or JPEG; in strips, or in
// square tiles, for which a band of one row of tiles is held. A file of
// several pages holds reduced images of the first after it, each marked so,
// which makes a pyramid that tiled-TIFF readers and servers take as one image.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tool/formats/format_writers.h"
#include "tool/formats/tiff_library.h"
#include "tool/sys/output_file.h"

namespace {

constexpr size_t kStripBytes = 256 * 1024;  // what libtiff holds before it writes a strip
// Classic TIFF offsets are 32-bit; an image whose samples alone come near 4 GiB
// is written as BigTIFF, which fewer programs read, but which holds it.
constexpr uint64_t kClassicTiffBytes = uint64_t(3) << 30;
// JPEG's chroma comes in 2 x 2 blocks of 8 x 8 pixels: strips are a multiple of 16 rows.
constexpr uint32_t kJpegRows = 16;

uint16_t photometricOf(Layout layout, TiffCompression compression) {
  switch (layout) {
    case Layout::Cmyk: return PHOTOMETRIC_SEPARATED;
    case Layout::Grey:
    case Layout::GreyAlpha: return PHOTOMETRIC_MINISBLACK;
    case Layout::Rgb: return compression == TiffCompression::Jpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB;
    case Layout::Rgba: return PHOTOMETRIC_RGB;
  }
  return PHOTOMETRIC_RGB;
}

uint16_t codecOf(TiffCompression compression) {
  switch (compression) {
    case TiffCompression::Deflate: return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::Lzw: return COMPRESSION_LZW;
    case TiffCompression::Jpeg: return COMPRESSION_JPEG;
    case TiffCompression::None: break;
  }
  return COMPRESSION_NONE;
}

class TiffWriter : public ImageWriter {
 public:
  TiffWriter(std::string shownName, const WriteOptions& options)
      : shownName_(std::move(shownName)), options_(options) {}

  bool open(const std::string& path, const ImageInfo& info, std::string* error) {
    TiffOpenOptions openOptions = tiffOpenOptions(&messages_, 0);
    uint64_t samples = uint64_t(info.width) * uint64_t(info.height) * uint64_t(layoutBytes(info.layout));
    if (options_.pyramid) samples += samples / 3;  // the pages after the first, each a quarter of the one before
    errno = 0;
    if (openOptions) tiff_.reset(TIFFOpenExt(path.c_str(), samples > kClassicTiffBytes ? "w8" : "w", openOptions.get()));
    if (!tiff_) {
      *error = "cannot create TIFF '" + shownName_ + "': " + failure();
      return false;
    }
    return describe(info, false, error);
  }

  bool writeRow(const uint8_t* row, std::string* error) override {
    if (tile_ == 0) {
      // libtiff may encode in place, so it gets a copy of the caller's row.
      band_.assign(row, row + rowBytes_);
      errno = 0;
      if (TIFFWriteScanline(tiff_.get(), band_.data(), nextRow_, 0) < 0) return fail(error);
    } else {
      std::copy(row, row + rowBytes_, band_.begin() + std::ptrdiff_t((nextRow_ % tile_) * rowBytes_));
      if ((nextRow_ + 1) % tile_ == 0 || nextRow_ + 1 == height_) {
        if (!writeBand(error)) return false;
      }
    }
    ++nextRow_;
    return true;
  }

  bool startPage(const ImageInfo& info, std::string* error) override {
    if (!pageComplete(error)) return false;
    errno = 0;
    if (!TIFFWriteDirectory(tiff_.get())) return fail(error);
    return describe(info, true, error);
  }

  int32_t rowsGathered() const override { return tile_ == 0 ? 1 : static_cast<int32_t>(tile_); }

  bool finish(std::string* error) override {
    if (!pageComplete(error)) return false;
    TIFF* tiff = tiff_.release();
    errno = 0;
    bool flushed = TIFFFlush(tiff) != 0;
    TIFFClose(tiff);
    return flushed || fail(error);
  }

 private:
  void setCommonFields(const ImageInfo& info, bool reduced) {
    TIFF* tiff = tiff_.get();
    if (reduced) TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(info.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(info.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(layoutBytes(info.layout)));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, codecOf(options_.tiffCompression));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometricOf(info.layout, options_.tiffCompression));
    // After the compression, whose codec owns these fields, and the
    // photometric, by which JPEG's colour mode converts RGB to YCbCr.
    if (options_.tiffCompression == TiffCompression::Jpeg) {
      TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, options_.jpegQuality);
      if (info.layout == Layout::Rgb) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else if (options_.tiffCompression != TiffCompression::None) {
      TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    if (info.layout == Layout::Cmyk) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    if (info.layout == Layout::Rgba || info.layout == Layout::GreyAlpha) {
      uint16_t extraType = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extraType);
    }
    if (info.resolution > 0) {
      TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(info.resolution));
      TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(info.resolution));
      TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
  }

  // The fields of the page to come, and the buffer its rows go through.
  bool describe(const ImageInfo& info, bool reduced, std::string* error) {
    setCommonFields(info, reduced);
    pixelBytes_ = size_t(layoutBytes(info.layout));
    rowBytes_ = size_t(info.width) * pixelBytes_;
    height_ = static_cast<uint32_t>(info.height);
    nextRow_ = 0;
    tile_ = static_cast<uint32_t>(options_.tiffTile);
    if (tile_ == 0) {
      uint32_t rows = rowBytes_ >= kStripBytes ? 1 : static_cast<uint32_t>(kStripBytes / rowBytes_);
      if (options_.tiffCompression == TiffCompression::Jpeg) rows = std::max(kJpegRows, rows / kJpegRows * kJpegRows);
      TIFFSetField(tiff_.get(), TIFFTAG_ROWSPERSTRIP, rows);
      band_.resize(rowBytes_);
      reservePage(uint64_t(rowBytes_) * height_);
      return true;
    }
    TIFFSetField(tiff_.get(), TIFFTAG_TILEWIDTH, tile_);
    TIFFSetField(tiff_.get(), TIFFTAG_TILELENGTH, tile_);
    uint64_t bandBytes = uint64_t(rowBytes_) * tile_;
    if (bandBytes > uint64_t(options_.memoryBound)) {
      *error = "cannot write TIFF '" + shownName_ + "': a row of " + std::to_string(tile_) + "-pixel tiles takes " +
               std::to_string(bandBytes) + " bytes, above qdx's bound of " + std::to_string(options_.memoryBound) +
               " bytes; choose a smaller --tile";
      return false;
    }
    band_.assign(size_t(bandBytes), 0);
    tileBytes_.resize(size_t(tile_) * tile_ * pixelBytes_);
    uint64_t across = (uint64_t(info.width) + tile_ - 1) / tile_, down = (uint64_t(info.height) + tile_ - 1) / tile_;
    reservePage(across * down * tileBytes_.size());
    return true;
  }

  // Uncompressed, the page's samples take `bytes` after what the file holds
  // so far: the file will be at least that long.
  void reservePage(uint64_t bytes) {
    struct stat status;
    int descriptor = TIFFFileno(tiff_.get());
    if (options_.tiffCompression != TiffCompression::None || fstat(descriptor, &status) != 0) return;
    reserveFileBlocks(descriptor, uint64_t(status.st_size) + bytes);
  }

  // The band's tiles, left to right; rows below the image's last are zero.
  bool writeBand(std::string* error) {
    uint32_t top = nextRow_ / tile_ * tile_;
    size_t tileRowBytes = size_t(tile_) * pixelBytes_;
    for (size_t left = 0; left < rowBytes_; left += tileRowBytes) {
      size_t count = std::min(tileRowBytes, rowBytes_ - left);
      std::fill(tileBytes_.begin(), tileBytes_.end(), 0);
      uint32_t rows = std::min(tile_, height_ - top);
      for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(tileBytes_.data() + size_t(r) * tileRowBytes, band_.data() + size_t(r) * rowBytes_ + left, count);
      }
      auto x = static_cast<uint32_t>(left / pixelBytes_);
      errno = 0;
      if (TIFFWriteTile(tiff_.get(), tileBytes_.data(), x, top, 0, 0) < 0) return fail(error);
    }
    return true;
  }

  bool pageComplete(std::string* error) {
    if (nextRow_ == height_) return true;
    *error = "cannot write TIFF '" + shownName_ + "': the page ended after " + std::to_string(nextRow_) + " of its " +
             std::to_string(height_) + " rows";
    return false;
  }

  // libtiff's messages don't say why a write failed; errno does.
  std::string failure() const {
    int code = errno;
    return messages_.error + (code ? std::string(" (") + std::strerror(code) + ")" : "");
  }

  bool fail(std::string* error) {
    *error = "cannot write TIFF '" + shownName_ + "': " + failure();
    return false;
  }

  std::string shownName_;
  WriteOptions options_;
  TiffMessages messages_;
  TiffFile tiff_;
  size_t pixelBytes_ = 0;
  size_t rowBytes_ = 0;
  uint32_t height_ = 0;
  uint32_t nextRow_ = 0;
  uint32_t tile_ = 0;              // 0: strips
  std::vector<uint8_t> band_;      // strips: the row libtiff may encode in place; tiles: a row of tiles
  std::vector<uint8_t> tileBytes_; // one tile, gathered from the band
};

}  // namespace

std::unique_ptr<ImageWriter> openTiffWriter(const std::string& path, const ImageInfo& info,
                                            const WriteOptions& options, std::string* error) {
  auto writer = std::make_unique<TiffWriter>(options.shownName.empty() ? path : options.shownName, options);
  if (!writer->open(path, info, error)) return nullptr;
  return writer;
}
