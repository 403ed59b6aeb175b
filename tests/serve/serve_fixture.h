// What the server tests share beside the tool's runner: images of their own
// in memory and as PAM, PNG decoding, and a `qdx serve` running in the
// background on a free port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool/tool_runner.h"

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  std::vector<uint8_t> pixels;  // interleaved, rows top first

  const uint8_t* at(int32_t x, int32_t y) const { return pixels.data() + (size_t(y) * width + x) * channels; }
};

// A pattern with structure at every scale: gradients, a diagonal and a checker.
Image patternImage(int32_t width, int32_t height, int32_t channels);

// PAM of tuple type RGB, RGB_ALPHA, GRAYSCALE, GRAYSCALE_ALPHA or CMYK.
void writePam(const std::string& path, const Image& image, const std::string& tupleType);
Image readPam(const std::string& path);
Image decodePng(const std::string& bytes);

// The mean of the level's pixels under each output pixel, each weighted by
// the area it has under it: the span [x0, x0 + width) of the level into
// outWidth pixels, and the same down.
Image areaScaled(const Image& level, double x0, double y0, double width, double height, int32_t outWidth,
                 int32_t outHeight);
// The largest difference of any sample, or 256 when the shapes differ.
int32_t worstDifference(const Image& a, const Image& b);
// "W x H x C".
std::string shapeText(const Image& image);

class ServerProcess {
 public:
  // Starts `qdx serve ARGUMENTS --port 0` and waits for the URL it prints.
  explicit ServerProcess(const std::string& arguments);
  ~ServerProcess();

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // SIGTERM, then the exit status (-1 when it did not exit by itself).
  int stop();
  // What it wrote on standard error so far.
  std::string log() const { return fileText(logPath_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string logPath_;
};
