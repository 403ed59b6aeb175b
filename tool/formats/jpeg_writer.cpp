// JPEG through libjpeg, a row at a time: grey, RGB and CMYK. Huffman tables
// are the standard ones, so a baseline file holds nothing but a band of MCU
// rows; a progressive one holds every coefficient until the end, within the
// bound.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "tool/formats/exif_orientation.h"
#include "tool/formats/format_writers.h"
#include "tool/formats/image_reader.h"
#include "tool/formats/jpeg_errors.h"

namespace {

constexpr int32_t kMaxDensity = 65535;  // the JFIF field is 16 bits
// From this quality up, chroma keeps every pixel (4:4:4), as other tools do:
// halving it costs more than the quantisation does.
constexpr int32_t kFullChromaQuality = 90;

bool fullChroma(const WriteOptions& options) {
  if (options.subsampling == Subsampling::Auto) return options.jpegQuality >= kFullChromaQuality;
  return options.subsampling == Subsampling::Off;
}

class JpegWriter : public ImageWriter {
 public:
  JpegWriter(std::unique_ptr<OutputFile> out, std::string shownName)
      : out_(std::move(out)), shownName_(std::move(shownName)) {
    jpeg_.err = attachJpegErrors(&errors_);
  }
  ~JpegWriter() override { jpeg_destroy_compress(&jpeg_); }

  bool start(const ImageInfo& info, const WriteOptions& options, std::string* error) {
    if (setjmp(errors_.jump)) return fail(error);
    jpeg_create_compress(&jpeg_);
    jpeg_stdio_dest(&jpeg_, out_->file());
    jpeg_.image_width = static_cast<JDIMENSION>(info.width);
    jpeg_.image_height = static_cast<JDIMENSION>(info.height);
    jpeg_.input_components = layoutBytes(info.layout);
    jpeg_.in_color_space = info.layout == Layout::Grey ? JCS_GRAYSCALE : info.layout == Layout::Cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&jpeg_);
    jpeg_set_quality(&jpeg_, options.jpegQuality, TRUE);
    jpeg_.optimize_coding = FALSE;  // optimised tables would need the whole image first
    // Only RGB's chroma (YCbCr's Cb and Cr) is subsampled by default.
    if (info.layout == Layout::Rgb && fullChroma(options)) {
      jpeg_.comp_info[0].h_samp_factor = jpeg_.comp_info[0].v_samp_factor = 1;
    }
    if (options.progressive) {
      if (!coefficientsFit(info, options, error)) return false;
      jpeg_simple_progression(&jpeg_);
    }
    if (info.resolution > 0 && info.resolution <= kMaxDensity) {
      jpeg_.density_unit = 1;
      jpeg_.X_density = jpeg_.Y_density = static_cast<UINT16>(info.resolution);
    }
    // libjpeg marks CMYK with the APP14 marker, under which readers take the
    // samples as inverted: store them so.
    if (info.layout == Layout::Cmyk) inverted_.resize(size_t(info.width) * 4);
    jpeg_start_compress(&jpeg_, TRUE);
    // The rows are upright as they come: said, so that no reader turns them again.
    std::vector<uint8_t> exif = uprightExifMarker();
    if (!exif.empty()) jpeg_write_marker(&jpeg_, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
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
  // A progressive file is written from all of the image's coefficients, two
  // bytes each, one per pixel of each component at its sampling.
  bool coefficientsFit(const ImageInfo& info, const WriteOptions& options, std::string* error) {
    int maxH = 1, maxV = 1;
    for (int i = 0; i < jpeg_.num_components; ++i) {
      maxH = std::max(maxH, jpeg_.comp_info[i].h_samp_factor);
      maxV = std::max(maxV, jpeg_.comp_info[i].v_samp_factor);
    }
    uint64_t mcuAcross = (uint64_t(info.width) + 8 * maxH - 1) / (8 * maxH);
    uint64_t mcuDown = (uint64_t(info.height) + 8 * maxV - 1) / (8 * maxV);
    uint64_t bytes = 0;
    for (int i = 0; i < jpeg_.num_components; ++i) {
      const jpeg_component_info& component = jpeg_.comp_info[i];
      bytes += mcuAcross * component.h_samp_factor * mcuDown * component.v_samp_factor * sizeof(JBLOCK);
    }
    if (bytes <= uint64_t(options.memoryBound)) return true;
    *error = "a progressive JPEG is written from all of its coefficients at once: " + std::to_string(info.width) +
             " x " + std::to_string(info.height) + " pixels need " + overBound(bytes, options.memoryBound) +
             ", or leave out --progressive";
    return false;
  }

  bool fail(std::string* error) {
    *error = std::ferror(out_->file()) ? out_->writeFailure()
                                       : "cannot write JPEG " + shownName_ + ": " + errors_.message;
    return false;
  }

  std::unique_ptr<OutputFile> out_;
  std::string shownName_;
  jpeg_compress_struct jpeg_ = {};  // all zero: destroying it before creation is harmless
  JpegErrors errors_;
  std::vector<uint8_t> inverted_;
};

}  // namespace

std::unique_ptr<ImageWriter> openJpegWriter(std::unique_ptr<OutputFile> out, const ImageInfo& info,
                                            const WriteOptions& options, std::string* error) {
  std::string shown = options.shownName.empty() ? out->name() : "'" + options.shownName + "'";
  auto writer = std::make_unique<JpegWriter>(std::move(out), std::move(shown));
  if (!writer->start(info, options, error)) return nullptr;
  return writer;
}
