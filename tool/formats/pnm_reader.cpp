// PPM (P6), PGM (P5) and PAM (P7) a row at a time. Samples of any maxval up to
// 65535 come out as 8 bits: 16-bit samples keep their high byte, as PNG's do,
// and other maxvals are scaled to 255.
#include <vector>

#include "tool/formats/image_reader.h"

namespace {

struct TupleType {
  const char* name;
  Layout layout;
};

const TupleType kTupleTypes[] = {
    {"GRAYSCALE", Layout::Grey}, {"GRAYSCALE_ALPHA", Layout::GreyAlpha}, {"RGB", Layout::Rgb},
    {"RGB_ALPHA", Layout::Rgba}, {"CMYK", Layout::Cmyk},
};

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips white space and comments, then reads one header token and the one
// white-space byte after it. A comment may stand wherever white space may,
// right after a token too ("2#wide\n"): it runs to the end of its line, and
// that line's end is the byte after the token.
bool readToken(ImageInput& input, std::string* token) {
  int c = input.getByte();
  for (;;) {
    while (isSpace(c)) c = input.getByte();
    if (c != '#') break;
    while (c != '\n' && c != EOF) c = input.getByte();
  }
  token->clear();
  while (c != EOF && !isSpace(c) && c != '#') {
    if (token->size() > 64) return false;
    token->push_back(static_cast<char>(c));
    c = input.getByte();
  }
  if (c == '#') {  // the comment ends where its line ends
    while (c != '\n' && c != EOF) c = input.getByte();
  }
  return !token->empty();
}

bool parsePositive(const std::string& token, int64_t high, int32_t* value) {
  if (token.empty() || token.size() > 10) return false;
  int64_t n = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n <= 0 || n > high) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

constexpr int64_t kLargestSide = 0x7FFFFFFF;
constexpr int64_t kLargestMaxval = 65535;

struct Header {
  int32_t width = 0, height = 0, maxval = 0, depth = 0;
  Layout layout = Layout::Rgb;
};

// P5 and P6: width, height and maxval, then the samples.
bool readClassicHeader(ImageInput& input, Header* header) {
  std::string token;
  return readToken(input, &token) && parsePositive(token, kLargestSide, &header->width) &&
         readToken(input, &token) && parsePositive(token, kLargestSide, &header->height) &&
         readToken(input, &token) && parsePositive(token, kLargestMaxval, &header->maxval);
}

// P7: KEY value lines up to ENDHDR.
bool readPamHeader(ImageInput& input, Header* header, std::string* detail) {
  std::string key, value, tupleType;
  for (;;) {
    if (!readToken(input, &key)) return false;
    if (key == "ENDHDR") break;
    if (!readToken(input, &value)) return false;
    if (key == "WIDTH" && !parsePositive(value, kLargestSide, &header->width)) return false;
    if (key == "HEIGHT" && !parsePositive(value, kLargestSide, &header->height)) return false;
    if (key == "DEPTH" && !parsePositive(value, 5, &header->depth)) return false;
    if (key == "MAXVAL" && !parsePositive(value, kLargestMaxval, &header->maxval)) return false;
    if (key == "TUPLTYPE") tupleType = value;
  }
  if (header->width == 0 || header->height == 0 || header->maxval == 0) return false;
  for (const TupleType& t : kTupleTypes) {
    if (tupleType == t.name && layoutBytes(t.layout) == header->depth) {
      header->layout = t.layout;
      return true;
    }
  }
  *detail = "PAM tuple type '" + tupleType + "' with depth " + std::to_string(header->depth) +
            " is not one qdx reads";
  return false;
}

class PnmReader : public ImageReader {
 public:
  PnmReader(std::unique_ptr<ImageInput> input, const Header& header) : input_(std::move(input)), maxval_(header.maxval) {
    info_.width = header.width;
    info_.height = header.height;
    info_.layout = header.layout;
    if (maxval_ == 65535) info_.reduction = SampleReduction::HighByte;
    if (maxval_ > 255 && maxval_ != 65535) info_.reduction = SampleReduction::Scaled;
    if (maxval_ != 255) samples_.resize(sampleBytes());
  }

  size_t rowBytes() const { return size_t(info_.width) * size_t(layoutBytes(info_.layout)); }
  size_t sampleBytes() const { return rowBytes() * (maxval_ > 255 ? 2 : 1); }

  bool readRow(uint8_t* row, std::string* error) override {
    uint8_t* target = maxval_ == 255 ? row : samples_.data();
    if (input_->read(target, sampleBytes()) != sampleBytes()) {
      *error = "'" + input_->name() + "' ends after " + std::to_string(rowsRead_) + " of " +
               std::to_string(info_.height) + " rows";
      return false;
    }
    ++rowsRead_;
    if (maxval_ != 255) scale(row);
    return true;
  }

 private:
  void scale(uint8_t* row) const {
    size_t count = rowBytes();
    if (maxval_ == 65535) {
      for (size_t i = 0; i < count; ++i) row[i] = samples_[2 * i];
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      uint32_t sample = maxval_ > 255 ? (uint32_t(samples_[2 * i]) << 8) | samples_[2 * i + 1] : samples_[i];
      if (sample > uint32_t(maxval_)) sample = uint32_t(maxval_);
      row[i] = static_cast<uint8_t>((sample * 255 + uint32_t(maxval_) / 2) / uint32_t(maxval_));
    }
  }

  std::unique_ptr<ImageInput> input_;
  int32_t maxval_;
  std::vector<uint8_t> samples_;  // a row as stored, when it isn't 8-bit
  int32_t rowsRead_ = 0;
};

}  // namespace

std::unique_ptr<ImageReader> openPnmReader(std::unique_ptr<ImageInput> input, const ReadOptions& options,
                                           std::string* error) {
  const std::string& name = input->name();
  int magic = input->getByte() == 'P' ? input->getByte() : 0;
  Header header;
  bool headerRead = false;
  std::string detail;
  if (magic == '5' || magic == '6') {
    headerRead = readClassicHeader(*input, &header);
    header.layout = magic == '5' ? Layout::Grey : Layout::Rgb;
  } else if (magic == '7') {
    headerRead = readPamHeader(*input, &header, &detail);
  }
  if (!headerRead) {
    *error = "'" + name + "' has a malformed header" + (detail.empty() ? "" : ": " + detail);
    return nullptr;
  }
  ImageInfo info;
  info.width = header.width;
  info.height = header.height;
  info.layout = header.layout;
  uint64_t storedRow = uint64_t(header.width) * uint64_t(layoutBytes(header.layout)) * (header.maxval > 255 ? 2 : 1);
  if (!fileCanHold(name, info, storedRow * uint64_t(header.height), input->size(), 1, error) ||
      !rowFits(name, info, storedRow, options, error)) {
    return nullptr;
  }
  return std::make_unique<PnmReader>(std::move(input), header);
}
