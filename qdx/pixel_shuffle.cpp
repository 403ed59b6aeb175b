/*
 * Moves interleaved pixels into planes and back, averages 2 x 2 blocks and copies rows. With SSE2,
 * a public function first runs a vector loop over whole blocks, learns from its return value how
 * much is done, and gives the remainder to its plain counterpart with the pointers moved on by
 * that amount. One row can therefore be made by both forms, which must agree byte for byte.
 * Without SSE2 the plain forms do all the work.
 */
#include "qdx/pixel_shuffle.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plain {

void splitPixels(const uint8_t* pixels, int32_t count, int32_t planeCount, uint8_t* const* planes) {
  for (int32_t p = 0; p < planeCount; ++p) {
    uint8_t* plane = planes[p];
    // Strides through the pixels once per plane; x * planeCount is 32-bit arithmetic, so a row's
    // total byte count must fit an int32_t.
    for (int32_t x = 0; x < count; ++x) plane[x] = pixels[x * planeCount + p];
  }
}

void joinPlanes(const uint8_t* const* planes, int32_t count, int32_t planeCount, uint8_t* pixels) {
  for (int32_t p = 0; p < planeCount; ++p) {
    const uint8_t* plane = planes[p];
    for (int32_t x = 0; x < count; ++x) pixels[x * planeCount + p] = plane[x];
  }
}

void averageBlocks(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out) {
  for (int32_t j = 0; j < count; ++j) {
    // The sum is an int of at most 1020, so the shifted result fits a byte. The shift drops the
    // remainder: 1, 1, 1 and 0 average to 0.
    out[j] = static_cast<uint8_t>((upper[2 * j] + upper[2 * j + 1] + lower[2 * j] + lower[2 * j + 1]) >> 2);
  }
}

void copyBytes(uint8_t* destination, const uint8_t* source, int32_t count) {
  // The guard keeps a negative count from becoming a huge size_t. As memcpy does the copy, source
  // and destination must not overlap.
  if (count > 0) std::memcpy(destination, source, static_cast<size_t>(count));
}

}  // namespace plain

#if defined(__SSE2__)

namespace {

// A vector loop handles whole blocks of this many and returns a multiple of it, or 0 when count is
// smaller.
constexpr int32_t kBlock = 16;  // pixels per vector step
constexpr int32_t kVectorPlanes = 4;

// The unaligned load and store let rows and planes start at any address.
__m128i load(const uint8_t* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }
void store(uint8_t* bytes, __m128i value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value); }

// The even and the odd bytes of a and b: a's eight first, then b's.
__m128i evenBytes(__m128i a, __m128i b) {
  // In a 16-bit lane the even byte is the low one. Masking off the odd byte keeps lanes within 0
  // to 255, as the pack would otherwise saturate them instead of dropping the high byte.
  const __m128i low = _mm_set1_epi16(0x00FF);
  return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}
// The logical shift brings the high byte down with zeros above it, so this pack cannot saturate
// either.
__m128i oddBytes(__m128i a, __m128i b) { return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)); }

// One round of a fixed byte permutation of 48 bytes; four rounds take
// 16 three-byte pixels to three planes of 16.
void splitRound(__m128i& a, __m128i& b, __m128i& c) {
  // Taking a, b and c as bytes 0 to 47, a round interleaves the first 24 with the last 24: byte k
  // moves to 2k, less 47 from k = 24 on. Four rounds multiply by 16 modulo 47, which sends byte 3x
  // + p to 16p + x, position x of plane p. Byte 4, channel 1 of pixel 1, goes 8, 16, 32, 17. The
  // results wait in x, y and z because each input is read twice.
  __m128i x = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
  __m128i y = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
  __m128i z = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
  a = x;
  b = y;
  c = z;
}

// The inverse of splitRound: four rounds take three planes back to pixels.
void joinRound(__m128i& a, __m128i& b, __m128i& c) {
  // Undoes the interleave: even positions k go to k / 2, odd ones to (k + 47) / 2. Position 17
  // goes 32, 16, 8, 4, the path of splitRound backwards.
  __m128i x = evenBytes(a, b);
  __m128i y = _mm_packus_epi16(_mm_and_si128(c, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(a, 8));
  __m128i z = oddBytes(b, c);
  a = x;
  b = y;
  c = z;
}

int32_t split3(const uint8_t* pixels, int32_t count, uint8_t* const* planes) {
  int32_t x = 0;
  // Stops while a full block still fits, so no load or store passes the row's end: of 35 pixels it
  // does 32 and leaves 3 to the caller.
  for (; x + kBlock <= count; x += kBlock, pixels += 3 * kBlock) {
    __m128i a = load(pixels), b = load(pixels + 16), c = load(pixels + 32);
    for (int round = 0; round < 4; ++round) splitRound(a, b, c);
    store(planes[0] + x, a);
    store(planes[1] + x, b);
    store(planes[2] + x, c);
  }
  return x;
}

int32_t join3(const uint8_t* const* planes, int32_t count, uint8_t* pixels) {
  int32_t x = 0;
  for (; x + kBlock <= count; x += kBlock, pixels += 3 * kBlock) {
    __m128i a = load(planes[0] + x), b = load(planes[1] + x), c = load(planes[2] + x);
    // The round count is tied to the one in split3; with another number the bytes would not land
    // in pixel order.
    for (int round = 0; round < 4; ++round) joinRound(a, b, c);
    store(pixels, a);
    store(pixels + 16, b);
    store(pixels + 32, c);
  }
  return x;
}

int32_t split2(const uint8_t* pixels, int32_t count, uint8_t* const* planes) {
  int32_t x = 0;
  for (; x + kBlock <= count; x += kBlock, pixels += 2 * kBlock) {
    __m128i a = load(pixels), b = load(pixels + 16);
    // With two channels, channel 0 sits in the even bytes and channel 1 in the odd, so one
    // separation is enough.
    store(planes[0] + x, evenBytes(a, b));
    store(planes[1] + x, oddBytes(a, b));
  }
  return x;
}

int32_t join2(const uint8_t* const* planes, int32_t count, uint8_t* pixels) {
  int32_t x = 0;
  for (; x + kBlock <= count; x += kBlock, pixels += 2 * kBlock) {
    __m128i p0 = load(planes[0] + x), p1 = load(planes[1] + x);
    // The low halves interleave into pixels 0 to 7, the high halves into 8 to 15.
    store(pixels, _mm_unpacklo_epi8(p0, p1));
    store(pixels + 16, _mm_unpackhi_epi8(p0, p1));
  }
  return x;
}

int32_t split4(const uint8_t* pixels, int32_t count, uint8_t* const* planes) {
  int32_t x = 0;
  for (; x + kBlock <= count; x += kBlock, pixels += 4 * kBlock) {
    __m128i v0 = load(pixels), v1 = load(pixels + 16), v2 = load(pixels + 32), v3 = load(pixels + 48);
    // Channels 0 and 2, then 1 and 3, of pixels 0 to 7 and 8 to 15.
    __m128i even01 = evenBytes(v0, v1), even23 = evenBytes(v2, v3);
    __m128i odd01 = oddBytes(v0, v1), odd23 = oddBytes(v2, v3);
    // The second separation works on bytes alternating between two channels: even01 runs channel
    // 0, channel 2, channel 0 and so on, so its even bytes are plane 0 and its odd bytes plane 2.
    store(planes[0] + x, evenBytes(even01, even23));
    store(planes[1] + x, evenBytes(odd01, odd23));
    store(planes[2] + x, oddBytes(even01, even23));
    store(planes[3] + x, oddBytes(odd01, odd23));
  }
  return x;
}

int32_t join4(const uint8_t* const* planes, int32_t count, uint8_t* pixels) {
  int32_t x = 0;
  for (; x + kBlock <= count; x += kBlock, pixels += 4 * kBlock) {
    __m128i p0 = load(planes[0] + x), p1 = load(planes[1] + x), p2 = load(planes[2] + x), p3 = load(planes[3] + x);
    // First pairs channels 0 with 1 and 2 with 3 as bytes, then interleaves those pairs as 16-bit
    // units, giving channels 0, 1, 2, 3 of each pixel in turn.
    __m128i low01 = _mm_unpacklo_epi8(p0, p1), high01 = _mm_unpackhi_epi8(p0, p1);
    __m128i low23 = _mm_unpacklo_epi8(p2, p3), high23 = _mm_unpackhi_epi8(p2, p3);
    store(pixels, _mm_unpacklo_epi16(low01, low23));
    store(pixels + 16, _mm_unpackhi_epi16(low01, low23));
    store(pixels + 32, _mm_unpacklo_epi16(high01, high23));
    store(pixels + 48, _mm_unpackhi_epi16(high01, high23));
  }
  return x;
}

// Sums of the byte pairs of upper and lower, as 16-bit lanes.
__m128i pairSums(__m128i upper, __m128i lower) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  // Widening to 16 bits before adding leaves room for four bytes, at most 1020, so no carry is
  // lost and no intermediate rounding enters.
  __m128i sum = _mm_add_epi16(_mm_and_si128(upper, low), _mm_srli_epi16(upper, 8));
  return _mm_add_epi16(sum, _mm_add_epi16(_mm_and_si128(lower, low), _mm_srli_epi16(lower, 8)));
}

int32_t average16(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out) {
  int32_t j = 0;
  for (; j + kBlock <= count; j += kBlock, upper += 2 * kBlock, lower += 2 * kBlock) {
    // One load of 16 bytes from each row yields 8 means; two such halves pack into the 16 output
    // bytes, and each row advances 32 bytes.
    __m128i first = _mm_srli_epi16(pairSums(load(upper), load(lower)), 2);
    __m128i second = _mm_srli_epi16(pairSums(load(upper + 16), load(lower + 16)), 2);
    store(out + j, _mm_packus_epi16(first, second));
  }
  return j;
}

int32_t copy64(uint8_t* destination, const uint8_t* source, int32_t count) {
  int32_t i = 0;
  for (; i + 64 <= count; i += 64) {
    __m128i a = load(source + i), b = load(source + i + 16), c = load(source + i + 32), d = load(source + i + 48);
    store(destination + i, a);
    store(destination + i + 16, b);
    store(destination + i + 32, c);
    store(destination + i + 48, d);
  }
  return i;
}

}  // namespace

void copyBytes(uint8_t* destination, const uint8_t* source, int32_t count) {
  int32_t done = copy64(destination, source, count);
  // Copies the last 0 to 63 bytes, or all of them when count is below 64.
  plain::copyBytes(destination + done, source + done, count - done);
}

void splitPixels(const uint8_t* pixels, int32_t count, int32_t planeCount, uint8_t* const* planes) {
  int32_t done = 0;
  switch (planeCount) {
    // With one plane the two layouts are identical, so the split is a plain row copy.
    case 1: return copyBytes(planes[0], pixels, count);
    case 2: done = split2(pixels, count, planes); break;
    case 3: done = split3(pixels, count, planes); break;
    case 4: done = split4(pixels, count, planes); break;
    default: break;
  }
  // Covers rows shorter than a block and plane counts without a vector form. It must come before
  // the array below, which has room for four pointers only.
  if (done == 0) return plain::splitPixels(pixels, count, planeCount, planes);
  uint8_t* rest[kVectorPlanes];  // done is only ever past 0 for two to four planes
  for (int32_t p = 0; p < planeCount; ++p) rest[p] = planes[p] + done;
  // For 35 pixels of 3 channels, done is 32: the tail starts 96 bytes into the pixels and 32 bytes
  // into each plane.
  plain::splitPixels(pixels + done * planeCount, count - done, planeCount, rest);
}

void joinPlanes(const uint8_t* const* planes, int32_t count, int32_t planeCount, uint8_t* pixels) {
  int32_t done = 0;
  switch (planeCount) {
    case 1: return copyBytes(pixels, planes[0], count);
    case 2: done = join2(planes, count, pixels); break;
    case 3: done = join3(planes, count, pixels); break;
    case 4: done = join4(planes, count, pixels); break;
    default: break;
  }
  // As in splitPixels, this return keeps larger plane counts away from the four-entry array.
  if (done == 0) return plain::joinPlanes(planes, count, planeCount, pixels);
  const uint8_t* rest[kVectorPlanes];
  for (int32_t p = 0; p < planeCount; ++p) rest[p] = planes[p] + done;
  plain::joinPlanes(rest, count - done, planeCount, pixels + done * planeCount);
}

void averageBlocks(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out) {
  int32_t done = average16(upper, lower, count, out);
  // Each output byte uses two input bytes per row, hence the doubled step for upper and lower.
  plain::averageBlocks(upper + 2 * done, lower + 2 * done, count - done, out + done);
}

#else

void copyBytes(uint8_t* destination, const uint8_t* source, int32_t count) {
  plain::copyBytes(destination, source, count);
}

void splitPixels(const uint8_t* pixels, int32_t count, int32_t planeCount, uint8_t* const* planes) {
  plain::splitPixels(pixels, count, planeCount, planes);
}

void joinPlanes(const uint8_t* const* planes, int32_t count, int32_t planeCount, uint8_t* pixels) {
  plain::joinPlanes(planes, count, planeCount, pixels);
}

void averageBlocks(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out) {
  plain::averageBlocks(upper, lower, count, out);
}

#endif
