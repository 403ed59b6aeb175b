// PNG through libpng a row at a time, every PNG as 8-bit grey, grey with
// alpha, RGB or RGBA. An interlaced PNG delivers its rows only once all seven
// passes are in, so it is held whole, within the reader's bound.
#include <algorithm>
#include <csetjmp>
#include <vector>

#include "tool/formats/exif_orientation.h"
#include "tool/formats/image_reader.h"
#include "tool/formats/png_library.h"

namespace {

// Deflate gives at most 258 bytes for each 2 bits it reads.
constexpr uint64_t kMostDeflatedBytesPerByte = 1032;
// The most an ICC profile or an EXIF block may take, read whole.
constexpr int64_t kLargestChunkBytes = int64_t(16) << 20;

void readBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* input = static_cast<ImageInput*>(png_get_io_ptr(png));
  if (input->read(data, length) != length) {
    png_error(png, input->failed() ? "read error" : "the file ends before the image does");
  }
}

bool layoutOfColorType(int colorType, Layout* layout) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: *layout = Layout::Grey; return true;
    case PNG_COLOR_TYPE_GRAY_ALPHA: *layout = Layout::GreyAlpha; return true;
    case PNG_COLOR_TYPE_RGB: *layout = Layout::Rgb; return true;
    case PNG_COLOR_TYPE_RGB_ALPHA: *layout = Layout::Rgba; return true;
    default: return false;
  }
}

class PngReader : public ImageReader {
 public:
  explicit PngReader(std::unique_ptr<ImageInput> input) : input_(std::move(input)) {
    png_ = png_library::newReadStruct(&message_);
    if (png_) info_png_ = png_create_info_struct(png_);
  }
  ~PngReader() override { png_destroy_read_struct(png_ ? &png_ : nullptr, info_png_ ? &info_png_ : nullptr, nullptr); }

  // Reads the header; the message says what is wrong.
  bool start(const ReadOptions& options, std::string* error) {
    if (!info_png_) {
      *error = "out of memory";
      return false;
    }
    if (setjmp(png_jmpbuf(png_)) != 0) {
      *error = "cannot read PNG '" + input_->name() + "': " + message_;
      return false;
    }
    png_set_read_fn(png_, input_.get(), readBytes);
    // libpng reads these chunks whole into a buffer of the length they claim,
    // which a file of a hundred bytes can put at a gigabyte; the export needs
    // none of them, and skipped they cost nothing. The profile and the EXIF
    // block it needs are read within a bound.
    static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL";
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkipped, int(sizeof kSkipped / 5));
    png_set_chunk_malloc_max(png_, static_cast<png_alloc_size_t>(std::min(kLargestChunkBytes, options.memoryBound)));
    png_read_info(png_, info_png_);
    return describe(options, error);
  }

  bool readRow(uint8_t* row, std::string* error) override {
    if (failed_) {
      *error = "cannot read PNG '" + input_->name() + "' after an error";
      return false;
    }
    if (setjmp(png_jmpbuf(png_)) != 0) {
      failed_ = true;
      *error = "cannot read row " + std::to_string(rowsRead_) + " of PNG '" + input_->name() + "': " + message_;
      return false;
    }
    if (interlaced_) {
      if (rowsRead_ == 0) readWhole();
      const uint8_t* from = whole_.data() + size_t(rowsRead_) * rowBytes_;
      std::copy(from, from + rowBytes_, row);
    } else {
      png_read_row(png_, row, nullptr);
    }
    if (++rowsRead_ == info_.height) png_read_end(png_, nullptr);
    return true;
  }

 private:
  // Runs under start()'s setjmp.
  bool describe(const ReadOptions& options, std::string* error) {
    const std::string& name = input_->name();
    png_uint_32 width = png_get_image_width(png_, info_png_), height = png_get_image_height(png_, info_png_);
    int depth = png_get_bit_depth(png_, info_png_), channels = png_get_channels(png_, info_png_);
    interlaced_ = png_get_interlace_type(png_, info_png_) != PNG_INTERLACE_NONE;
    png_set_expand(png_);  // palette to RGB, small grey to 8 bits, tRNS to alpha
    png_set_strip_16(png_);
    if (depth == 16) info_.reduction = SampleReduction::HighByte;
    if (interlaced_) png_set_interlace_handling(png_);
    png_read_update_info(png_, info_png_);
    if (!layoutOfColorType(png_get_color_type(png_, info_png_), &info_.layout)) {
      *error = "cannot read PNG '" + name + "': unexpected colour type";
      return false;
    }
    // libpng holds the sizes under 2^31.
    info_.width = static_cast<int32_t>(width);
    info_.height = static_cast<int32_t>(height);
    rowBytes_ = size_t(width) * size_t(layoutBytes(info_.layout));
    uint64_t storedRow = 1 + (uint64_t(width) * uint64_t(channels) * uint64_t(depth) + 7) / 8;
    if (!fileCanHold(name, info_, storedRow * height, input_->size(), kMostDeflatedBytesPerByte, error) ||
        !rowFits(name, info_, png_get_rowbytes(png_, info_png_), options, error)) {
      return false;
    }
    uint64_t wholeBytes = uint64_t(rowBytes_) * height;
    if (interlaced_ && wholeBytes > uint64_t(options.memoryBound)) {
      *error = "'" + name + "' is an interlaced PNG, whose rows come only once the whole image is read: its " +
               std::to_string(width) + " x " + std::to_string(height) + " pixels would need " +
               overBound(wholeBytes, options.memoryBound) + ", or save it without interlacing";
      return false;
    }
    png_uint_32 xPerMetre = 0, yPerMetre = 0;
    int unit = 0;
    if (png_get_pHYs(png_, info_png_, &xPerMetre, &yPerMetre, &unit) && unit == PNG_RESOLUTION_METER) {
      info_.resolution = wholeResolution(xPerMetre * png_library::kMetresPerInch);
    }
    describeExtras();
    return true;
  }

  // The embedded profile and EXIF orientation, when they come before the pixels.
  void describeExtras() {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    if (png_get_iCCP(png_, info_png_, &name, &compression, &profile, &profileBytes) && profile) {
      info_.iccProfile.assign(profile, profile + profileBytes);
    }
    png_bytep exif = nullptr;
    png_uint_32 exifBytes = 0;
    if (png_get_eXIf_1(png_, info_png_, &exifBytes, &exif) && exif) info_.orientation = exifOrientation(exif, exifBytes);
  }

  // Runs under readRow()'s setjmp.
  void readWhole() {
    whole_.resize(rowBytes_ * size_t(info_.height));
    rowPointers_.resize(size_t(info_.height));
    for (size_t y = 0; y < rowPointers_.size(); ++y) rowPointers_[y] = whole_.data() + y * rowBytes_;
    png_read_image(png_, rowPointers_.data());
  }

  std::unique_ptr<ImageInput> input_;
  std::string message_;  // libpng's last error
  png_structp png_ = nullptr;
  png_infop info_png_ = nullptr;
  bool interlaced_ = false;
  bool failed_ = false;
  size_t rowBytes_ = 0;
  int32_t rowsRead_ = 0;
  // An interlaced image only; members, since libpng's errors jump past locals.
  std::vector<uint8_t> whole_;
  std::vector<png_bytep> rowPointers_;
};

}  // namespace

std::unique_ptr<ImageReader> openPngReader(std::unique_ptr<ImageInput> input, const ReadOptions& options,
                                           std::string* error) {
  auto reader = std::make_unique<PngReader>(std::move(input));
  if (!reader->start(options, error)) return nullptr;
  return reader;
}
