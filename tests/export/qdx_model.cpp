/*
 * Works out the exact bytes of an export with the whole image in memory. Seven levels are derived
 * first, each averaged from the one before; then header, directory and tile groups go into one
 * zero-filled buffer sized from the tile counts. A single walk over levels, tile rows and tile
 * columns writes entries and groups together, so entry n holds the offset of group n.
 */
#include "qdx_model.h"

#include <cstring>

namespace model {

namespace {

// Rounds up: 130 pixels take 2 tiles, and 0 pixels take none, so a level that has shrunk away adds
// nothing to the file.
int32_t tilesFor(int32_t pixels) { return (pixels + 127) / 128; }

void put32(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

int32_t sourceBytes(int32_t pixelType) { return pixelType == 0 ? 3 : 4; }

}  // namespace

// Reads past the end throw through at(), so a file cut short cannot yield a made-up number.
int32_t readInt32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(bytes.at(at + i)) << (8 * i);
  return static_cast<int32_t>(value);
}

std::vector<Level> levels(const refhost::Image& image, int32_t channels) {
  std::vector<Level> result(7);
  Level& base = result[0];
  base.width = image.width;
  base.height = image.height;
  base.channels.assign(channels, std::vector<uint8_t>(size_t(image.width) * image.height));
  int32_t stride = sourceBytes(image.pixelType);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      for (int32_t c = 0; c < channels; ++c) {
        uint8_t sample = c < stride ? image.pixels[(size_t(y) * image.width + x) * stride + c] : 255;
        base.channels[c][size_t(y) * image.width + x] = sample;
      }
    }
  }
  for (int32_t l = 1; l < 7; ++l) {
    const Level& above = result[l - 1];
    Level& level = result[l];
    // Halving drops an odd last column or row: 3 x 2 becomes 1 x 1, then 0 x 0, and the remaining
    // levels stay empty.
    level.width = above.width / 2;
    level.height = above.height / 2;
    level.channels.assign(channels, std::vector<uint8_t>(size_t(level.width) * level.height));
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t y = 0; y < level.height; ++y) {
        for (int32_t x = 0; x < level.width; ++x) {
          auto at = [&](int32_t ax, int32_t ay) { return int(above.channels[c][size_t(ay) * above.width + ax]); };
          int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
          // Truncated, not rounded: 255, 255, 255 and 254 sum to 1019 and give 254.
          level.channels[c][size_t(y) * level.width + x] = static_cast<uint8_t>(sum / 4);
        }
      }
    }
  }
  return result;
}

std::vector<uint8_t> file(const refhost::Image& image, int32_t channels, int32_t colorMode) {
  std::vector<Level> all = levels(image, channels);
  int32_t total = 0;
  for (const Level& level : all) total += tilesFor(level.width) * tilesFor(level.height);
  const int32_t group = channels * 16385;
  // The zero fill matters: kind bytes, header fields not set below and the unused parts of edge
  // tiles are never written again.
  std::vector<uint8_t> bytes(512 + 4 * size_t(total) + size_t(total) * group, 0);

  std::memcpy(bytes.data(), "PELK LARGE FORMAT\x1A", 18);
  put32(bytes, 18, 100);
  put32(bytes, 22, image.width);
  put32(bytes, 26, image.height);
  put32(bytes, 34, image.resolution * 1000);
  put32(bytes, 38, channels);
  put32(bytes, 42, colorMode);
  put32(bytes, 58, (1 << channels) - 1);
  bool cmyk = colorMode == 1;
  for (int32_t c = 0; c < channels; ++c) {
    bool alpha = c == 3 && !cmyk;
    bytes[70 + c] = alpha ? 0 : 255;
    if (!alpha) bytes[70 + channels + 8 * c + 2 * c] = 255;  // component c of channel c is full
  }

  size_t next = 512 + 4 * size_t(total);
  int32_t entry = 0;
  for (const Level& level : all) {
    for (int32_t u = 0; u < tilesFor(level.height); ++u) {
      for (int32_t t = 0; t < tilesFor(level.width); ++t) {
        // Offsets count from the start of the file and must fit in a signed 32-bit integer.
        put32(bytes, 512 + 4 * size_t(entry++), static_cast<int32_t>(next));
        for (int32_t c = 0; c < channels; ++c) {
          uint8_t* plane = bytes.data() + next + size_t(c) * 16385 + 1;  // kind byte 0 stays
          // Edge tiles stop at the level's border: at width 130 the second tile copies columns 128
          // and 129 and leaves the other 126 samples of each row zero.
          for (int32_t r = 0; r < 128 && 128 * u + r < level.height; ++r) {
            for (int32_t j = 0; j < 128 && 128 * t + j < level.width; ++j) {
              plane[128 * r + j] = level.channels[c][size_t(128 * u + r) * level.width + 128 * t + j];
            }
          }
        }
        next += group;
      }
    }
  }
  return bytes;
}

std::shared_ptr<refhost::Image> patterned(int32_t width, int32_t height, int32_t pixelType, int32_t seed) {
  auto image = std::make_shared<refhost::Image>();
  image->width = width;
  image->height = height;
  image->pixelType = pixelType;
  int32_t stride = sourceBytes(pixelType);
  image->pixels.resize(size_t(width) * height * stride);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t c = 0; c < stride; ++c) {
        image->pixels[(size_t(y) * width + x) * stride + c] = static_cast<uint8_t>(x * 7 + y * 13 + c * 59 + seed + (x * y >> 3));
      }
    }
  }
  return image;
}

}  // namespace model
