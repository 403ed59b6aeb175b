// JPEG through libjpeg a row at a time, as decoded: grey, RGB or CMYK.
// Baseline images stream; a progressive one is gathered by libjpeg's own
// buffers, which the reader bounds before libjpeg sizes them. Anything libjpeg warns about (data cut
// short, corrupt data) is an error: such a file would export grey rows.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "tool/formats/exif_orientation.h"
#include "tool/formats/image_reader.h"
#include "tool/formats/jpeg_errors.h"

namespace {

constexpr size_t kInputBufferBytes = 64 * 1024;

// Level -1 is a warning; higher levels are traces, which stay quiet.
void onMessage(j_common_ptr info, int level) {
  if (level < 0) onJpegError(info);
}

struct Source {
  jpeg_source_mgr base;
  ImageInput* input;
  JOCTET buffer[kInputBufferBytes];
};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info) {
  auto* source = reinterpret_cast<Source*>(info->src);
  size_t got = source->input->read(source->buffer, kInputBufferBytes);
  if (got == 0) {
    // The usual answer to an early end: a warning, which ends the read here.
    WARNMS(info, JWRN_JPEG_EOF);
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    got = 2;
  }
  source->base.next_input_byte = source->buffer;
  source->base.bytes_in_buffer = got;
  return TRUE;
}

void skipInput(j_decompress_ptr info, long count) {
  jpeg_source_mgr* source = info->src;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    fillInput(info);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

void termSource(j_decompress_ptr) {}

int32_t resolutionOf(const jpeg_decompress_struct& info) {
  if (info.density_unit == 1) return info.X_density;
  if (info.density_unit == 2) return wholeResolution(info.X_density * 2.54);
  return 0;
}

class JpegReader : public ImageReader {
 public:
  explicit JpegReader(std::unique_ptr<ImageInput> input) : input_(std::move(input)) {
    std::memset(&info_jpeg_, 0, sizeof info_jpeg_);
    info_jpeg_.err = attachJpegErrors(&errors_);
    errors_.base.emit_message = onMessage;
    source_.base.init_source = initSource;
    source_.base.fill_input_buffer = fillInput;
    source_.base.skip_input_data = skipInput;
    source_.base.resync_to_restart = jpeg_resync_to_restart;
    source_.base.term_source = termSource;
    source_.base.bytes_in_buffer = 0;
    source_.base.next_input_byte = nullptr;
    source_.input = input_.get();
  }
  ~JpegReader() override {
    if (created_) jpeg_destroy_decompress(&info_jpeg_);
  }

  bool start(const ReadOptions& options, std::string* error) {
    if (setjmp(errors_.jump) != 0) {
      *error = "cannot read JPEG '" + input_->name() + "': " + errors_.message;
      return false;
    }
    jpeg_create_decompress(&info_jpeg_);
    created_ = true;
    info_jpeg_.src = &source_.base;
    // EXIF (orientation) and the ICC profile's chunks; libjpeg keeps no more
    // than the file holds of them.
    jpeg_save_markers(&info_jpeg_, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info_jpeg_, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info_jpeg_, TRUE);
    describeExtras();
    if (!describe(options, error)) return false;
    jpeg_start_decompress(&info_jpeg_);
    return true;
  }

  bool readRow(uint8_t* row, std::string* error) override {
    if (failed_) {
      *error = "cannot read JPEG '" + input_->name() + "' after an error";
      return false;
    }
    if (setjmp(errors_.jump) != 0) {
      failed_ = true;
      *error = "cannot read row " + std::to_string(info_jpeg_.output_scanline) + " of JPEG '" + input_->name() +
               "': " + errors_.message;
      return false;
    }
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&info_jpeg_, rows, 1) != 1) {
      std::strcpy(errors_.message, "no row came");
      onJpegError(reinterpret_cast<j_common_ptr>(&info_jpeg_));
    }
    // CMYK JPEGs that carry the APP14 marker hold their samples inverted.
    if (inverted_) {
      for (size_t i = 0; i < size_t(info_.width) * 4; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
    }
    if (info_jpeg_.output_scanline == info_jpeg_.output_height) jpeg_finish_decompress(&info_jpeg_);
    return true;
  }

 private:
  // Runs under start()'s setjmp; the checks come before libjpeg sizes its buffers.
  bool describe(const ReadOptions& options, std::string* error) {
    if (info_jpeg_.jpeg_color_space == JCS_GRAYSCALE) {
      info_jpeg_.out_color_space = JCS_GRAYSCALE;
      info_.layout = Layout::Grey;
    } else if (info_jpeg_.jpeg_color_space == JCS_CMYK || info_jpeg_.jpeg_color_space == JCS_YCCK) {
      info_jpeg_.out_color_space = JCS_CMYK;
      info_.layout = Layout::Cmyk;
      inverted_ = info_jpeg_.saw_Adobe_marker;
    } else {
      info_jpeg_.out_color_space = JCS_RGB;
      info_.layout = Layout::Rgb;
    }
    // libjpeg holds the sizes under 65536.
    info_.width = static_cast<int32_t>(info_jpeg_.image_width);
    info_.height = static_cast<int32_t>(info_jpeg_.image_height);
    info_.resolution = resolutionOf(info_jpeg_);
    const std::string& name = input_->name();
    uint64_t rowBytes = uint64_t(info_.width) * uint64_t(layoutBytes(info_.layout));
    if (!rowFits(name, info_, rowBytes, options, error) || !coefficientsFit(options, error)) return false;
    // Huffman coding spends at least a bit on each 8 x 8 block of the fullest
    // component; arithmetic coding has no such floor, and its memory is
    // bounded by libjpeg's limit alone.
    if (info_jpeg_.arith_code) return true;
    uint64_t blocks = ((uint64_t(info_.width) + 7) / 8) * ((uint64_t(info_.height) + 7) / 8);
    return fileCanHold(name, info_, blocks * 64 * uint64_t(layoutBytes(info_.layout)), input_->size(),
                       8 * 64 * uint64_t(layoutBytes(info_.layout)), error);
  }

  // Runs under start()'s setjmp.
  void describeExtras() {
    static const char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr marker = info_jpeg_.marker_list; marker; marker = marker->next) {
      if (marker->marker == JPEG_APP0 + 1 && marker->data_length > sizeof kExif &&
          std::memcmp(marker->data, kExif, sizeof kExif) == 0) {
        info_.orientation = exifOrientation(marker->data, marker->data_length);
        break;
      }
    }
    JOCTET* profile = nullptr;
    unsigned int profileBytes = 0;
    if (jpeg_read_icc_profile(&info_jpeg_, &profile, &profileBytes) && profile) {
      info_.iccProfile.assign(profile, profile + profileBytes);
      std::free(profile);
    }
  }

  // An image in several scans (progressive, or one component a scan) gives
  // rows only once every scan is in: libjpeg then holds every 8 x 8 block's
  // coefficients, which must fit the bound.
  bool coefficientsFit(const ReadOptions& options, std::string* error) {
    if (!jpeg_has_multiple_scans(&info_jpeg_)) return true;
    uint64_t bytes = 0;
    for (int i = 0; i < info_jpeg_.num_components; ++i) {
      const jpeg_component_info& component = info_jpeg_.comp_info[i];
      uint64_t across = roundUp(component.width_in_blocks, component.h_samp_factor);
      uint64_t down = roundUp(component.height_in_blocks, component.v_samp_factor);
      bytes += across * down * sizeof(JBLOCK);
    }
    if (bytes <= uint64_t(options.memoryBound)) return true;
    *error = "'" + input_->name() + "' is a JPEG in several scans (progressive), whose rows come only once every "
             "scan is read: its " + std::to_string(info_.width) + " x " + std::to_string(info_.height) +
             " pixels would need " + overBound(bytes, options.memoryBound);
    return false;
  }

  static uint64_t roundUp(uint64_t value, int step) { return (value + uint64_t(step) - 1) / uint64_t(step) * uint64_t(step); }

  std::unique_ptr<ImageInput> input_;
  jpeg_decompress_struct info_jpeg_;
  JpegErrors errors_;
  Source source_;
  bool created_ = false;
  bool inverted_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<ImageReader> openJpegReader(std::unique_ptr<ImageInput> input, const ReadOptions& options,
                                            std::string* error) {
  auto reader = std::make_unique<JpegReader>(std::move(input));
  if (!reader->start(options, error)) return nullptr;
  return reader;
}
