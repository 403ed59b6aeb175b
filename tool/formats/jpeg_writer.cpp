// Baseline JPEG through libjpeg, a row at a time: grey, RGB and CMYK. Huffman
// tables are the standard ones, so nothing but a band of MCU rows is held.
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "tool/formats/format_writers.h"
#include "tool/formats/jpeg_errors.h"

namespace {

constexpr int32_t kMaxDensity = 65535;  // the JFIF field is 16 bits

class JpegWriter : public ImageWriter {
 public:
  explicit JpegWriter(std::unique_ptr<OutputFile> out) : out_(std::move(out)) {
    jpeg_.err = attachJpegErrors(&errors_);
  }
  ~JpegWriter() override { jpeg_destroy_compress(&jpeg_); }

  bool start(const ImageInfo& info, int32_t quality, std::string* error) {
    if (setjmp(errors_.jump)) return fail(error);
    jpeg_create_compress(&jpeg_);
    jpeg_stdio_dest(&jpeg_, out_->file());
    jpeg_.image_width = static_cast<JDIMENSION>(info.width);
    jpeg_.image_height = static_cast<JDIMENSION>(info.height);
    jpeg_.input_components = layoutBytes(info.layout);
    jpeg_.in_color_space = info.layout == Layout::Grey ? JCS_GRAYSCALE : info.layout == Layout::Cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&jpeg_);
    jpeg_set_quality(&jpeg_, quality, TRUE);
    jpeg_.optimize_coding = FALSE;  // optimised tables would need the whole image first
    if (info.resolution > 0 && info.resolution <= kMaxDensity) {
      jpeg_.density_unit = 1;
      jpeg_.X_density = jpeg_.Y_density = static_cast<UINT16>(info.resolution);
    }
    // libjpeg marks CMYK with the APP14 marker, under which readers take the
    // samples as inverted: store them so.
    if (info.layout == Layout::Cmyk) inverted_.resize(size_t(info.width) * 4);
    jpeg_start_compress(&jpeg_, TRUE);
    return true;
  }

  bool writeRow(const uint8_t* row, std::string* error) override {
    if (!inverted_.empty()) {
      for (size_t i = 0; i < inverted_.size(); ++i) inverted_[i] = static_cast<uint8_t>(255 - row[i]);
      row = inverted_.data();
    }
    if (setjmp(errors_.jump)) return fail(error);
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    jpeg_write_scanlines(&jpeg_, rows, 1);
    return true;
  }

  bool finish(std::string* error) override {
    if (setjmp(errors_.jump)) return fail(error);
    jpeg_finish_compress(&jpeg_);
    return out_->close(error);
  }

 private:
  bool fail(std::string* error) {
    *error = std::ferror(out_->file()) ? out_->writeFailure()
                                       : "cannot write JPEG " + out_->name() + ": " + errors_.message;
    return false;
  }

  std::unique_ptr<OutputFile> out_;
  jpeg_compress_struct jpeg_ = {};  // all zero: destroying it before creation is harmless
  JpegErrors errors_;
  std::vector<uint8_t> inverted_;
};

}  // namespace

std::unique_ptr<ImageWriter> openJpegWriter(std::unique_ptr<OutputFile> out, const ImageInfo& info, int32_t quality,
                                            std::string* error) {
  auto writer = std::make_unique<JpegWriter>(std::move(out));
  if (!writer->start(info, quality, error)) return nullptr;
  return writer;
}
