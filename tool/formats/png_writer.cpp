// PNG through libpng, a row at a time: grey, grey with alpha, RGB, RGBA.
#include <png.h>

#include <cmath>
#include <csetjmp>

#include "tool/formats/format_writers.h"

namespace {

constexpr double kMetresPerInch = 0.0254;

void onError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

int colorTypeOf(Layout layout) {
  switch (layout) {
    case Layout::Grey: return PNG_COLOR_TYPE_GRAY;
    case Layout::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Layout::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    default: return PNG_COLOR_TYPE_RGB;
  }
}

class PngWriter : public ImageWriter {
 public:
  explicit PngWriter(std::unique_ptr<OutputFile> out) : out_(std::move(out)) {}
  ~PngWriter() override { png_destroy_write_struct(png_ ? &png_ : nullptr, info_ ? &info_ : nullptr); }

  bool start(const ImageInfo& info, std::string* error) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, onError, onWarning);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    if (!info_) return fail("out of memory", error);
    if (setjmp(png_jmpbuf(png_))) return fail(message_, error);
    png_init_io(png_, out_->file());
    // One filter, not libpng's trial of all five on every row: on an 8192 x 8192
    // gradient, half the bytes in 40 % of the time.
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(info.width), static_cast<png_uint_32>(info.height), 8,
                 colorTypeOf(info.layout), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (info.resolution > 0) {
      auto perMetre = static_cast<png_uint_32>(std::lround(info.resolution / kMetresPerInch));
      png_set_pHYs(png_, info_, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    png_write_info(png_, info_);
    return true;
  }

  bool writeRow(const uint8_t* row, std::string* error) override {
    if (setjmp(png_jmpbuf(png_))) return fail(message_, error);
    png_write_row(png_, row);
    return true;
  }

  bool finish(std::string* error) override {
    if (setjmp(png_jmpbuf(png_))) return fail(message_, error);
    png_write_end(png_, nullptr);
    return out_->close(error);
  }

 private:
  // libpng reports a failed fwrite as a bare "Write Error": the file's own error says more.
  bool fail(const std::string& what, std::string* error) {
    *error = std::ferror(out_->file()) ? out_->writeFailure() : "cannot write PNG " + out_->name() + ": " + what;
    return false;
  }

  std::unique_ptr<OutputFile> out_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::string message_;
};

}  // namespace

std::unique_ptr<ImageWriter> openPngWriter(std::unique_ptr<OutputFile> out, const ImageInfo& info, std::string* error) {
  auto writer = std::make_unique<PngWriter>(std::move(out));
  if (!writer->start(info, error)) return nullptr;
  return writer;
}
