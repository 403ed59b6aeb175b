// The byte shuffles of the codec's inner loops: pixels into planes, planes
// into pixels, and the truncating mean of 2 x 2 blocks. Each has a plain form
// and, where the target has SSE2, a vector form giving the same bytes.
#pragma once

#include <cstdint>

// planes[p][x] = pixels[x * planeCount + p] for x below count.
void splitPixels(const uint8_t* pixels, int32_t count, int32_t planeCount, uint8_t* const* planes);
// pixels[x * planeCount + p] = planes[p][x] for x below count.
void joinPlanes(const uint8_t* const* planes, int32_t count, int32_t planeCount, uint8_t* pixels);
// out[j] = (upper[2j] + upper[2j + 1] + lower[2j] + lower[2j + 1]) >> 2 for j below count.
void averageBlocks(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out);

// destination[i] = source[i] for i below count. On some processors the C
// library's copy is several times slower for rows of this size than a loop of
// vector moves.
void copyBytes(uint8_t* destination, const uint8_t* source, int32_t count);

// The same, one byte at a time: the fallback, and the measure of the vector forms.
namespace plain {
void splitPixels(const uint8_t* pixels, int32_t count, int32_t planeCount, uint8_t* const* planes);
void joinPlanes(const uint8_t* const* planes, int32_t count, int32_t planeCount, uint8_t* pixels);
void averageBlocks(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out);
void copyBytes(uint8_t* destination, const uint8_t* source, int32_t count);
}  // namespace plain
