/*
 * Cuts the source span into equal pieces, one per output pixel, and appends each piece's run of
 * source pixels and their normalised weights to flat arrays.
 */
#include "tool/raster/area_filter.h"

#include <algorithm>
#include <cmath>

AreaTaps areaTaps(double from, double to, int32_t outCount) {
  AreaTaps taps;
  taps.sourceCount = static_cast<int32_t>(std::ceil(to));
  double step = (to - from) / outCount;
  for (int32_t i = 0; i < outCount; ++i) {
    double lo = from + step * i, hi = i + 1 == outCount ? to : from + step * (i + 1);
    // Rounding may not carry a tap past the span's ends.
    int32_t j0 = std::max(static_cast<int32_t>(std::floor(lo)), static_cast<int32_t>(std::floor(from)));
    int32_t j1 = std::min(static_cast<int32_t>(std::ceil(hi)), taps.sourceCount);
    taps.first.push_back(j0);
    taps.start.push_back(static_cast<int32_t>(taps.weights.size()));
    double total = 0;
    size_t begin = taps.weights.size();
    for (int32_t j = j0; j < j1; ++j) {
      double covered = std::min(hi, double(j) + 1) - std::max(lo, double(j));
      taps.weights.push_back(static_cast<float>(std::max(covered, 0.0)));
      total += std::max(covered, 0.0);
    }
    // Dividing by the covered total makes the weights sum to 1: for the span 0 to 3 over 2
    // outputs, output 0 covers 1 and 0.5, giving 2/3 and 1/3.
    for (size_t w = begin; w < taps.weights.size(); ++w) taps.weights[w] = static_cast<float>(taps.weights[w] / total);
  }
  // Lets start[i + 1] - start[i] count the last pixel's taps too.
  taps.start.push_back(static_cast<int32_t>(taps.weights.size()));
  return taps;
}
