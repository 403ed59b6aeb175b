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

std::vector<uint8_t> soundQdxFile() {
  std::vector<uint8_t> f = qdxHeader(1, 1, 3, 0);
  f[70] = f[71] = f[72] = 255;                     // channelFlags: three colour channels
  f[73] = 255;                                     // channelColors from 73: red (255, 0, 0, 0) ...
  f[73 + 8 + 2] = 255;                             // ... green (0, 255, 0, 0)
  f[73 + 16 + 4] = 255;                            // ... blue (0, 0, 255, 0)
  // Sized first and filled in place: GCC 12 takes an insert into a short vector for a write past its end.
  const uint8_t rest[] = {0x04, 0x02, 0, 0,            // 512: the directory's one entry, 516
                          2, 0x10, 2, 0x20, 2, 0x30};  // 516: solid 0x10, 0x20, 0x30
  f.resize(512 + sizeof rest);
  std::copy(rest, rest + sizeof rest, f.begin() + 512);
  return f;
}
