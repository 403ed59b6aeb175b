// PNG through libpng, a row at a time: grey, grey with alpha, RGB, RGBA.
#include <cmath>
#include <csetjmp>

#include "tool/formats/format_writers.h"
#include "tool/formats/png_library.h"

namespace {

// The colour type also fixes how many bytes libpng takes for each pixel of a row at 8 bits: 1, 2,
// 3 or 4.
int colorTypeOf(Layout layout) {
  switch (layout) {
    case Layout::Grey: return PNG_COLOR_TYPE_GRAY;
    case Layout::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Layout::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    default: return PNG_COLOR_TYPE_RGB;
  }
}

// Calls go start(), writeRow() once for each row from the top, then finish(). Each of them sets
// its own jump point, because a setjmp is valid only until the function that called it returns.
class PngWriter : public ImageWriter {
 public:
  PngWriter(std::unique_ptr<OutputFile> out, std::string shownName)
      : out_(std::move(out)), shownName_(std::move(shownName)) {}
  // Either pointer may still be null if start() failed early. The body runs before the members go,
  // so message_ and the open file outlive libpng's struct.
  ~PngWriter() override { png_destroy_write_struct(png_ ? &png_ : nullptr, info_ ? &info_ : nullptr); }

  bool start(const ImageInfo& info, int32_t compression, std::string* error) {
    png_ = png_library::newWriteStruct(&message_);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    // A null info_ covers both failed allocations; no jump point is needed yet.
    if (!info_) return fail("out of memory", error);
    if (setjmp(png_jmpbuf(png_))) return fail(message_, error);
    png_init_io(png_, out_->file());
    // One filter, not libpng's trial of all five on every row, which costs
    // more than it saves. Paeth suits photographs best; stored rows need none.
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, compression == 0 ? PNG_FILTER_NONE : PNG_FILTER_PAETH);
    png_set_compression_level(png_, compression);
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(info.width), static_cast<png_uint_32>(info.height), 8,
                 colorTypeOf(info.layout), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (info.resolution > 0) {
      // PNG stores pixels per metre, so 300 per inch becomes 300 / 0.0254 = 11811.02, rounded to
      // 11811.
      auto perMetre = static_cast<png_uint_32>(std::lround(info.resolution / png_library::kMetresPerInch));
      png_set_pHYs(png_, info_, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    // Writes the chunks that precede the pixels, so the header and resolution must be set by now.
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
    // Closing can still fail after libpng has finished, so its result decides.
    return out_->close(error);
  }

 private:
  // libpng reports a failed fwrite as a bare "Write Error": the file's own error says more.
  bool fail(const std::string& what, std::string* error) {
    *error = std::ferror(out_->file()) ? out_->writeFailure() : "cannot write PNG " + shownName_ + ": " + what;
    return false;
  }

  std::unique_ptr<OutputFile> out_;
  std::string shownName_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::string message_;
};

}  // namespace

std::unique_ptr<ImageWriter> openPngWriter(std::unique_ptr<OutputFile> out, const ImageInfo& info,
                                           const WriteOptions& options, std::string* error) {
  // The name is taken before `out` is moved into the writer.
  std::string shown = options.shownName.empty() ? out->name() : "'" + options.shownName + "'";
  auto writer = std::make_unique<PngWriter>(std::move(out), std::move(shown));
  if (!writer->start(info, options.pngCompression, error)) return nullptr;
  return writer;
}
