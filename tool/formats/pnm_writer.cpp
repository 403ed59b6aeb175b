// PPM (P6), PGM (P5) and PAM (P7), 8 bits per sample: a header, then the rows as they come.
#include <cstdio>

#include "tool/formats/format_writers.h"

namespace {

// Rgb takes the default branch. The names and depths match the table in pnm_reader.cpp, so a PAM
// written here reads back with the same layout.
const char* tupleTypeOf(Layout layout) {
  switch (layout) {
    case Layout::Grey: return "GRAYSCALE";
    case Layout::GreyAlpha: return "GRAYSCALE_ALPHA";
    case Layout::Rgba: return "RGB_ALPHA";
    case Layout::Cmyk: return "CMYK";
    default: return "RGB";
  }
}

std::string headerOf(OutputFormat format, const ImageInfo& info) {
  char text[160];
  if (format == OutputFormat::Pam) {
    // The longest text, with two ten-digit sides and GRAYSCALE_ALPHA, stays under 100 characters,
    // so `text` never cuts it.
    std::snprintf(text, sizeof text, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", info.width,
                  info.height, layoutBytes(info.layout), tupleTypeOf(info.layout));
  } else {
    // Whatever isn't Grey is labelled P6, which means three samples a pixel: a layout with alpha
    // or CMYK has to come with OutputFormat::Pam.
    std::snprintf(text, sizeof text, "%s\n%d %d\n255\n", info.layout == Layout::Grey ? "P5" : "P6", info.width,
                  info.height);
  }
  return text;
}

class PnmWriter : public ImageWriter {
 public:
  PnmWriter(std::unique_ptr<OutputFile> out, const ImageInfo& info)
      : out_(std::move(out)), rowBytes_(size_t(info.width) * size_t(layoutBytes(info.layout))) {}

  bool writeRow(const uint8_t* row, std::string* error) override { return out_->write(row, rowBytes_, error); }
  // Rows that follow one another in memory do so in the file: one write.
  bool writeRows(const uint8_t* rows, int32_t count, size_t rowBytes, std::string* error) override {
    // A 5-pixel RGB row is 15 bytes; rows set 16 apart have a gap byte between them that must not
    // reach the file, so they can't go out as one block.
    if (rowBytes != rowBytes_) return ImageWriter::writeRows(rows, count, rowBytes, error);
    return out_->write(rows, size_t(count) * rowBytes_, error);
  }
  bool finish(std::string* error) override { return out_->close(error); }
  bool writeHeader(const std::string& header, std::string* error) {
    return out_->write(header.data(), header.size(), error);
  }
  void reserve(uint64_t bytes) { out_->reserve(bytes); }

 private:
  std::unique_ptr<OutputFile> out_;
  size_t rowBytes_;
};

}  // namespace

// The header goes out before the writer is handed over, so rows can follow at once. A 100 x 50 RGB
// image reserves 14 header bytes plus 15000, multiplied in 64 bits so that large sides don't
// overflow.
std::unique_ptr<ImageWriter> openPnmWriter(std::unique_ptr<OutputFile> out, OutputFormat format,
                                           const ImageInfo& info, std::string* error) {
  auto writer = std::make_unique<PnmWriter>(std::move(out), info);
  std::string header = headerOf(format, info);
  if (!writer->writeHeader(header, error)) return nullptr;
  // A file of known size: header and rows.
  writer->reserve(header.size() + uint64_t(info.width) * uint64_t(layoutBytes(info.layout)) * uint64_t(info.height));
  return writer;
}
