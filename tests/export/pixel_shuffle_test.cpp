// The vector shuffles against the plain ones, byte for byte, over random
// rows of every length up to a few vectors, odd ones included.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "qdx/pixel_shuffle.h"

namespace {

std::vector<uint8_t> randomBytes(std::mt19937& random, size_t count) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Planes side by side in one buffer, with a guard byte behind each that no
// shuffle may touch.
struct Planes {
  Planes(int32_t planeCount, int32_t count) : stride(count + 1), bytes(size_t(planeCount) * stride, 0xA5) {
    for (int32_t p = 0; p < planeCount; ++p) pointers.push_back(bytes.data() + size_t(p) * stride);
  }
  size_t stride;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t*> pointers;
};

TEST(PixelShuffle, SplitAndJoinMatchThePlainFormsForEveryLength) {
  std::mt19937 random(12);
  for (int32_t planeCount = 1; planeCount <= 5; ++planeCount) {
    for (int32_t count = 0; count <= 131; ++count) {
      SCOPED_TRACE(testing::Message() << planeCount << " planes, " << count << " pixels");
      std::vector<uint8_t> pixels = randomBytes(random, size_t(count) * planeCount);
      Planes vector(planeCount, count), reference(planeCount, count);
      splitPixels(pixels.data(), count, planeCount, vector.pointers.data());
      plain::splitPixels(pixels.data(), count, planeCount, reference.pointers.data());
      ASSERT_EQ(vector.bytes, reference.bytes);

      std::vector<const uint8_t*> planes(vector.pointers.begin(), vector.pointers.end());
      std::vector<uint8_t> joined(pixels.size() + 1, 0x5A), plainJoined(pixels.size() + 1, 0x5A);
      joinPlanes(planes.data(), count, planeCount, joined.data());
      plain::joinPlanes(planes.data(), count, planeCount, plainJoined.data());
      ASSERT_EQ(joined, plainJoined);
      ASSERT_EQ(std::vector<uint8_t>(joined.begin(), joined.end() - 1), pixels);  // the round trip
    }
  }
}

TEST(PixelShuffle, AveragingMatchesThePlainFormForEveryLength) {
  std::mt19937 random(34);
  for (int32_t count = 0; count <= 67; ++count) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> upper = randomBytes(random, 2 * size_t(count));
    std::vector<uint8_t> lower = randomBytes(random, 2 * size_t(count));
    if (count > 3) {  // the extremes of the sum: all 255, and a truncated 1020 - 1
      std::fill(upper.begin(), upper.begin() + 4, 255);
      std::fill(lower.begin(), lower.begin() + 4, 255);
      lower[3] = 254;
    }
    std::vector<uint8_t> out(size_t(count) + 1, 0x5A), plainOut(size_t(count) + 1, 0x5A);
    averageBlocks(upper.data(), lower.data(), count, out.data());
    plain::averageBlocks(upper.data(), lower.data(), count, plainOut.data());
    ASSERT_EQ(out, plainOut);
    if (count > 3) {
      EXPECT_EQ(out[0], 255);
      EXPECT_EQ(out[1], 254);
    }
  }
}

}  // namespace
