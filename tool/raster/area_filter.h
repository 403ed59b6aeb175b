// Scaling along one axis by area: each output pixel is the mean of the source
// pixels under it, each weighted by the part of it that lies under the output
// pixel, so a span that is not a whole number of source pixels still counts
// every source pixel once in all.
#pragma once

#include <cstdint>
#include <vector>

struct AreaTaps {
  int32_t sourceCount = 0;  // source pixels [0, sourceCount) the taps reach
  std::vector<int32_t> first;  // per output pixel: its first source pixel
  std::vector<int32_t> start;  // per output pixel: its first weight in `weights`; one more entry at the end
  std::vector<float> weights;  // per tap, summing to 1 for each output pixel
};

// Taps of `outCount` output pixels over the source span [from, to), from and
// to in source pixels, 0 <= from < to. Past the span's end no pixel is read.
AreaTaps areaTaps(double from, double to, int32_t outCount);
