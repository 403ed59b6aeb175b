#include "qdx_bytes.h"

#include <algorithm>

#include "qdx/little_endian.h"

void put32(std::vector<uint8_t>* bytes, size_t at, int32_t value) { writeInt32(bytes->data() + at, value); }

std::vector<uint8_t> qdxHeader(int32_t width, int32_t height, int32_t channels, int32_t colorMode) {
  std::vector<uint8_t> f(512, 0);
  const char magic[] = "PELK LARGE FORMAT\x1A";
  std::copy(magic, magic + 18, f.begin());  // magic, no terminating zero
  put32(&f, 18, 100);                       // version
  put32(&f, 22, width);                     // width
  put32(&f, 26, height);                    // height
  put32(&f, 30, 0);                         // resolutionUnit: per inch
  put32(&f, 34, 72000);                     // resolution: 72 ppi
  put32(&f, 38, channels);                  // channelCount
  put32(&f, 42, colorMode);                 // colorMode
  put32(&f, 58, (1 << channels) - 1);       // channelMask
  return f;
}
