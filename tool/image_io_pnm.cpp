// PPM (P6), PGM (P5) and PAM (P7), 8 bits per sample.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tool/image_io.h"

namespace {

// Lets File close the stream on the early returns. A unique_ptr skips its deleter when it holds
// null, so a failed fopen doesn't lead to fclose(nullptr).
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Pairs a PAM TUPLTYPE name with a raster layout: readPamHeader searches the table by name,
// writePnm by layout.
struct TupleType {
  const char* name;
  Layout layout;
};

const TupleType kTupleTypes[] = {
    {"GRAYSCALE", Layout::Grey}, {"GRAYSCALE_ALPHA", Layout::GreyAlpha}, {"RGB", Layout::Rgb},
    {"RGB_ALPHA", Layout::Rgba}, {"CMYK", Layout::Cmyk},
};

// Skips white space and comments, then reads one header token.
bool readToken(FILE* file, std::string* token) {
  int c = std::fgetc(file);
  // Loops because a comment may be followed by more blanks or another comment. A '#' is tested for
  // only where a token would start; later in a token it is an ordinary character.
  for (;;) {
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(file);
    if (c != '#') break;
    while (c != '\n' && c != EOF) c = std::fgetc(file);
  }
  token->clear();
  while (c != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
    // Caps what a damaged header can make the string hold: a 66th character fails the read.
    if (token->size() > 64) return false;
    token->push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  return !token->empty();  // the one white-space byte after it is consumed
}

bool parsePositive(const std::string& token, int32_t* value) {
  // Ten digits are enough for the largest int32_t, 2147483647, and the most they can spell,
  // 9999999999, fits the int64_t sum, so the range check below sees the true number.
  if (token.empty() || token.size() > 10) return false;
  int64_t n = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  // Zero is refused along with overflow, and *value keeps its old content on failure.
  if (n <= 0 || n > 0x7FFFFFFF) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

// P5 and P6: width, height and maxval, then the samples.
bool readClassicHeader(FILE* file, int32_t* width, int32_t* height, int32_t* maxval) {
  std::string token;
  // The && chain reads the tokens in file order and stops at the first bad one. Reading maxval
  // also takes the single white-space byte after it, which leaves the stream on the first sample.
  return readToken(file, &token) && parsePositive(token, width) && readToken(file, &token) &&
         parsePositive(token, height) && readToken(file, &token) && parsePositive(token, maxval);
}

// P7: KEY value lines up to ENDHDR.
bool readPamHeader(FILE* file, int32_t* width, int32_t* height, int32_t* maxval, int32_t* depth, Layout* layout,
                   std::string* error) {
  std::string key, value, tupleType;
  *width = *height = *maxval = *depth = 0;
  for (;;) {
    // Running out of input before ENDHDR is a failure, not the end of the header.
    if (!readToken(file, &key)) return false;
    if (key == "ENDHDR") break;
    if (!readToken(file, &value)) return false;
    // Keys outside these five are dropped together with their value, and a repeated key replaces
    // the earlier value.
    if (key == "WIDTH" && !parsePositive(value, width)) return false;
    if (key == "HEIGHT" && !parsePositive(value, height)) return false;
    if (key == "DEPTH" && !parsePositive(value, depth)) return false;
    if (key == "MAXVAL" && !parsePositive(value, maxval)) return false;
    if (key == "TUPLTYPE") tupleType = value;
  }
  for (const TupleType& t : kTupleTypes) {
    // Name and depth must agree: RGB_ALPHA with DEPTH 4 is taken, RGB_ALPHA with DEPTH 3 is
    // refused.
    if (tupleType == t.name && layoutBytes(t.layout) == *depth) {
      *layout = t.layout;
      // A missing WIDTH or HEIGHT is still 0 here. A missing MAXVAL is 0 too, and is caught by the
      // maxval test in readPnm.
      return *width > 0 && *height > 0;
    }
  }
  *error = "PAM tuple type '" + tupleType + "' with depth " + std::to_string(*depth) + " is not one qdx reads";
  return false;
}

}  // namespace

bool readPnm(const std::string& path, Raster* raster, std::string* error) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  char magic[2] = {};
  if (std::fread(magic, 1, 2, file.get()) != 2 || magic[0] != 'P') {
    *error = "'" + path + "' is not a PPM, PGM or PAM image";
    return false;
  }
  int32_t width = 0, height = 0, maxval = 0, depth = 0;
  Layout layout = Layout::Rgb;
  // Stays false for any digit other than 5, 6 or 7, so such a file ends in the malformed-header
  // message.
  bool headerRead = false;
  std::string detail;
  if (magic[1] == '5' || magic[1] == '6') {
    headerRead = readClassicHeader(file.get(), &width, &height, &maxval);
    layout = magic[1] == '5' ? Layout::Grey : Layout::Rgb;
  } else if (magic[1] == '7') {
    headerRead = readPamHeader(file.get(), &width, &height, &maxval, &depth, &layout, &detail);
  }
  if (!headerRead) {
    *error = "'" + path + "' has a malformed header" + (detail.empty() ? "" : ": " + detail);
    return false;
  }
  // The rows are read straight into the raster with no scaling, which is right only for one byte
  // per sample with full range 0 to 255.
  if (maxval != 255) {
    *error = "'" + path + "' has maxval " + std::to_string(maxval) + "; qdx reads 8-bit samples (maxval 255) only";
    return false;
  }
  if (!allocateRaster(raster, width, height, layout)) {
    *error = "'" + path + "' is too large to hold in memory";
    return false;
  }
  // These headers carry no resolution; 0 stands for none, and writeTiff then leaves the resolution
  // tags out.
  raster->resolution = 0;
  for (int32_t y = 0; y < height; ++y) {
    if (std::fread(raster->row(y), 1, raster->rowBytes(), file.get()) != raster->rowBytes()) {
      *error = "'" + path + "' ends after " + std::to_string(y) + " of " + std::to_string(height) + " rows";
      return false;
    }
  }
  return true;
}

bool writePnm(const std::string& path, const Raster& raster, std::string* error) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    *error = "cannot create '" + path + "': " + std::strerror(errno);
    return false;
  }
  // The last four characters of the path choose P7, so a caller writing under a temporary name
  // must keep the extension on it.
  bool pam = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".pam") == 0 ||
                                  path.compare(path.size() - 4, 4, ".PAM") == 0);
  if (pam) {
    const char* tupleType = "RGB";
    for (const TupleType& t : kTupleTypes) {
      if (t.layout == raster.layout) tupleType = t.name;
    }
    std::fprintf(file.get(), "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", raster.width,
                 raster.height, layoutBytes(raster.layout), tupleType);
  } else {
    std::fprintf(file.get(), "%s\n%d %d\n255\n", raster.layout == Layout::Grey ? "P5" : "P6", raster.width,
                 raster.height);
  }
  // The empty case is split off because data() may be null for an empty vector.
  bool written = raster.pixels.empty() ||
                 std::fwrite(raster.pixels.data(), 1, raster.pixels.size(), file.get()) == raster.pixels.size();
  // release() gives up ownership first, so File can't close the stream a second time. The result
  // matters because fclose flushes buffered bytes, and a full disk may show up only here.
  if (std::fclose(file.release()) != 0) written = false;
  if (!written) *error = "cannot write '" + path + "': " + std::strerror(errno);
  return written;
}
