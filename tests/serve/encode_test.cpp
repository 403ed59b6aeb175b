// PNG tiles and their zlib streams, through decoders of their own: every form
// the encoder picks must give back the bytes it was given.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "serve/serve_fixture.h"
#include "tool/serve/deflate.h"
#include "tool/serve/encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

Bytes inflate(const std::string& stream, size_t expected) {
  Bytes out(expected + 1);
  uLongf length = static_cast<uLongf>(out.size());
  int result = uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(stream.data()),
                          static_cast<uLong>(stream.size()));
  if (result != Z_OK) return {};
  out.resize(length);
  return out;
}

struct StreamCase {
  const char* name;
  Bytes data;
  size_t pixelBytes;
  DeflateForm form;
};

// Filtered rows of a drawing: flat boxes with one-pixel rules, and in one
// box a band of text-like strokes, of 3-byte pixels.
Bytes drawing() {
  Bytes rows;
  for (int y = 0; y < 128; ++y) {
    rows.push_back(2);
    for (int x = 0; x < 128; ++x) {
      bool rule = x % 40 == 0 || y % 40 == 0, stroke = y > 50 && y < 60 && x > 45 && (x * 7 + y) % 5 == 0;
      uint8_t value = y == 0 || rule || stroke ? 200 : 0;  // the up filter leaves only the edges
      rows.insert(rows.end(), 3, value);
    }
  }
  return rows;
}

TEST(ZlibStream, EachFormInflatesToItsData) {
  Bytes smooth(40000), fibonacci, unsampled(40000), misleading = noise(40000, 3);
  for (size_t i = 0; i < smooth.size(); ++i) smooth[i] = static_cast<uint8_t>((i % 7) * (i % 3));
  // Long rows are coded from a sample of every fourth byte: here the values
  // between the samples are ones the sample never holds, and in the noise
  // the sampled bytes hold fifteen values, which take the short codes.
  for (size_t i = 0; i < unsampled.size(); ++i) unsampled[i] = static_cast<uint8_t>(i % 4 ? 100 + i * 7 % 13 : 1);
  for (size_t i = 0; i < misleading.size(); i += 4) misleading[i] = static_cast<uint8_t>(i / 4 % 15);
  // Symbol k appears fib(k) times: an optimal code would be 24 bits deep,
  // far past what the literal codes are held to.
  // Shuffled, so that its runs do not make it data that repeats.
  for (uint32_t k = 0, a = 1, b = 1; k < 25; ++k, b += a, a = b - a) fibonacci.insert(fibonacci.end(), a, uint8_t(k));
  std::shuffle(fibonacci.begin(), fibonacci.end(), std::mt19937(5));
  const StreamCase cases[] = {
      {"smooth rows", smooth, 3, DeflateForm::Huffman},
      {"skewed counts", fibonacci, 4, DeflateForm::Huffman},
      {"values between the samples", unsampled, 3, DeflateForm::Huffman},
      {"noise the sample takes for fifteen values", misleading, 3, DeflateForm::Stored},
      {"noise", noise(50000, 1), 1, DeflateForm::Stored},
      {"noise over three stored blocks", noise(140000, 2), 3, DeflateForm::Stored},
      {"a single byte", Bytes(1, 200), 1, DeflateForm::Stored},
      {"one repeated byte", Bytes(5000, 7), 1, DeflateForm::Searched},
      {"a drawing", drawing(), 3, DeflateForm::Searched},
  };
  for (const StreamCase& c : cases) {
    std::string stream = "prefix";
    EXPECT_EQ(appendZlibStream(c.data.data(), c.data.size(), c.pixelBytes, &stream), c.form) << c.name;
    ASSERT_EQ(stream.compare(0, 6, "prefix"), 0) << c.name;
    EXPECT_EQ(inflate(stream.substr(6), c.data.size()), c.data) << c.name;
    if (c.form == DeflateForm::Huffman) {
      EXPECT_LT(stream.size() - 6, c.data.size()) << c.name;
    }
    // A Huffman code alone spends at least a bit on each byte.
    if (c.form == DeflateForm::Searched) {
      EXPECT_LT(stream.size() - 6, c.data.size() / 30) << c.name;
    }
  }
}

struct LayoutCase {
  Layout layout;
  int32_t channels;
};

TileImage tileOf(const Image& source, Layout layout) {
  TileImage tile;
  tile.width = source.width;
  tile.height = source.height;
  tile.layout = layout;
  tile.pixels = source.pixels;
  return tile;
}

// Patterns take the Huffman form and noise the stored one; both decode to
// their source in every layout, at full and at odd tile sizes.
TEST(EncodePng, DecodesToTheSourceInEveryLayout) {
  const LayoutCase layouts[] = {{Layout::Grey, 1}, {Layout::GreyAlpha, 2}, {Layout::Rgb, 3}, {Layout::Rgba, 4}};
  for (const LayoutCase& c : layouts) {
    for (int32_t side : {128, 37}) {
      Image pattern = patternImage(side, side / 2 + 1, c.channels);
      Image noisy = pattern;
      noisy.pixels = noise(pattern.pixels.size(), uint32_t(side) * 7 + c.channels);
      for (const Image* source : {&pattern, &noisy}) {
        std::string name = std::to_string(c.channels) + " channels, " + std::to_string(side) + " wide, " +
                           (source == &pattern ? "pattern" : "noise");
        std::string png;
        encodePng(tileOf(*source, c.layout), &png);
        Image decoded = decodePng(png);
        EXPECT_EQ(decoded.width, source->width) << name;
        EXPECT_EQ(decoded.height, source->height) << name;
        EXPECT_EQ(decoded.channels, c.channels) << name;
        EXPECT_EQ(decoded.pixels, source->pixels) << name;
        if (source == &pattern) {
          EXPECT_LT(png.size(), source->pixels.size() / 2) << name;
        } else {
          EXPECT_GT(png.size(), source->pixels.size()) << name;
        }
      }
    }
  }
}

}  // namespace
