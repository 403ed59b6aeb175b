// The region reader over files of the tests' own writer, whose levels hold
// content of their own, so that each result shows which level it came from.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "import/qdx_fixture.h"
#include "tool/raster/area_filter.h"
#include "tool/raster/orientation.h"
#include "tool/raster/raster.h"

namespace {

namespace fs = std::filesystem;

// Red and green vary with the position, blue names the level.
uint8_t levelSample(int32_t level, int32_t x, int32_t y, int32_t channel) {
  if (channel == 0) return static_cast<uint8_t>((x * 7 + y * 3 + level * 11) & 0xFF);
  if (channel == 1) return static_cast<uint8_t>((x * 5 + y * 13) & 0xFF);
  return static_cast<uint8_t>(40 * level);
}

fixture::Recipe rgbRecipe(int32_t width, int32_t height) {
  fixture::Recipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.sample = levelSample;
  return recipe;
}

std::string writeFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories("raster-test-output");
  std::string path = "raster-test-output/" + name + ".qdx";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

QdxTileReader openFixture(const std::string& name, const fixture::Recipe& recipe) {
  QdxTileReader reader;
  std::string error;
  EXPECT_TRUE(reader.open(writeFixture(name, fixture::build(recipe)), &error)) << error;
  return reader;
}

RasterRequest request(int32_t x, int32_t y, int32_t width, int32_t height, int32_t outWidth, int32_t outHeight) {
  RasterRequest q;
  q.x = x, q.y = y, q.width = width, q.height = height, q.outWidth = outWidth, q.outHeight = outHeight;
  return q;
}

RasterImage read(const QdxTileReader& reader, const RasterRequest& q) {
  RasterImage raster;
  std::string error;
  EXPECT_EQ(readRaster(reader, q, &raster, &error), RasterResult::Done) << error;
  return raster;
}

const uint8_t* pixel(const RasterImage& r, int32_t x, int32_t y) {
  return &r.pixels[(size_t(y) * r.width + x) * layoutBytes(r.layout)];
}

TEST(AreaTaps, WeighEachSourcePixelByTheAreaItCovers) {
  AreaTaps taps = areaTaps(0.5, 2.5, 1);  // half of 0, all of 1, half of 2
  ASSERT_EQ(taps.first, std::vector<int32_t>{0});
  ASSERT_EQ(taps.weights.size(), 3u);
  EXPECT_FLOAT_EQ(taps.weights[0], 0.25f);
  EXPECT_FLOAT_EQ(taps.weights[1], 0.5f);
  EXPECT_FLOAT_EQ(taps.weights[2], 0.25f);

  taps = areaTaps(0, 7, 3);  // 7/3 source pixels per output pixel
  float total[7] = {};
  for (size_t i = 0; i < 3; ++i) {
    for (int32_t t = taps.start[i]; t < taps.start[i + 1]; ++t) {
      total[taps.first[i] + t - taps.start[i]] += taps.weights[t] * 7.0f / 3.0f;
    }
  }
  for (float t : total) EXPECT_NEAR(t, 1.0f, 1e-5f);  // every source pixel counted once in all
  EXPECT_EQ(taps.sourceCount, 7);
}

struct LevelCase {
  int32_t x, y, width, height, outWidth, outHeight;
  int32_t level;
};

// 1000 x 700: levels 500 x 350, 250 x 175, 125 x 87, 62 x 43, 31 x 21, 15 x 10.
const LevelCase kLevelCases[] = {
    {0, 0, 1000, 700, 1000, 700, 0},    // full size
    {0, 0, 1000, 700, 250, 175, 2},     // a level's own size
    {0, 0, 1000, 700, 251, 175, 1},     // one pixel more: the level above, never one scaled up
    {0, 0, 1000, 700, 200, 100, 2},     // between levels: the smaller that covers it
    {0, 0, 1000, 700, 3, 2, 6},         // smaller than the smallest level
    {0, 0, 1000, 700, 2000, 1400, 0},   // larger than the image: scaled up from level 0 alone
    {512, 256, 256, 128, 64, 32, 2},    // a part at a quarter
    {512, 256, 256, 128, 65, 32, 1},
    {999, 699, 1, 1, 1, 1, 0},          // the last pixel is not in the levels below
};

TEST(RasterLevel, IsTheSmallestThatHoldsTheRectangleAtTheAskedSize) {
  fixture::Recipe recipe = rgbRecipe(1000, 700);
  QdxTileReader reader = openFixture("levels", recipe);
  for (const LevelCase& c : kLevelCases) {
    RasterRequest q = request(c.x, c.y, c.width, c.height, c.outWidth, c.outHeight);
    EXPECT_EQ(rasterLevel(reader.header(), q), c.level) << c.outWidth << " x " << c.outHeight;
    if (int64_t(c.outWidth) * c.outHeight > 100000) continue;
    RasterImage r = read(reader, q);
    ASSERT_EQ(r.width, c.outWidth);
    EXPECT_EQ(pixel(r, 0, 0)[2], 40 * c.level) << "blue names the level read";
    EXPECT_EQ(pixel(r, r.width - 1, r.height - 1)[2], 40 * c.level);
  }
}

TEST(ReadRaster, CopiesWholePixelsAtTheirOwnSize) {
  fixture::Recipe recipe = rgbRecipe(1000, 700);
  QdxTileReader reader = openFixture("copy", recipe);
  // At level 0 from an odd corner across tile edges, and at level 2.
  for (auto [q, level] : {std::pair{request(101, 77, 300, 200, 300, 200), 0},
                          std::pair{request(500, 300, 400, 200, 100, 50), 2}}) {
    RasterImage r = read(reader, q);
    ASSERT_EQ(r.layout, Layout::Rgb);
    int32_t x0 = q.x >> level, y0 = q.y >> level;
    for (int32_t y = 0; y < r.height; ++y) {
      for (int32_t x = 0; x < r.width; ++x) {
        for (int32_t c = 0; c < 3; ++c) {
          ASSERT_EQ(pixel(r, x, y)[c], levelSample(level, x0 + x, y0 + y, c)) << x << ", " << y << " at " << level;
        }
      }
    }
  }
}

// The mean of the level's pixels under output pixel (i, j), each weighted by
// the area it has under it, computed in two dimensions at once.
double areaMean(int32_t level, double x0, double y0, double step, int32_t i, int32_t j, int32_t channel) {
  double lx = x0 + i * step, hx = lx + step, ly = y0 + j * step, hy = ly + step, sum = 0, area = 0;
  for (int32_t y = int32_t(std::floor(ly)); y < std::ceil(hy); ++y) {
    for (int32_t x = int32_t(std::floor(lx)); x < std::ceil(hx); ++x) {
      double a = (std::min(hx, x + 1.0) - std::max(lx, double(x))) * (std::min(hy, y + 1.0) - std::max(ly, double(y)));
      sum += a * levelSample(level, x, y, channel);
      area += a;
    }
  }
  return sum / area;
}

TEST(ReadRaster, ScalesDownByArea) {
  fixture::Recipe recipe = rgbRecipe(1000, 700);
  QdxTileReader reader = openFixture("scale", recipe);
  // 300 x 210 from level 1 at 600 / 210 = 10/7 of its pixels each; from a
  // corner of a quarter pixel of level 2; from level 1 at its own scale but
  // half a pixel off, each output pixel a quarter of four.
  for (auto [q, level] : {std::pair{request(0, 0, 600, 420, 210, 147), 1},
                          std::pair{request(1, 3, 900, 600, 180, 120), 2},
                          std::pair{request(1, 3, 512, 400, 256, 200), 1}}) {
    ASSERT_EQ(rasterLevel(reader.header(), q), level);
    RasterImage r = read(reader, q);
    double step = double(q.width) / q.outWidth / (1 << level), worst = 0;
    for (int32_t j = 0; j < r.height; ++j) {
      for (int32_t i = 0; i < r.width; ++i) {
        for (int32_t c = 0; c < 3; ++c) {
          double expected = areaMean(level, q.x / double(1 << level), q.y / double(1 << level), step, i, j, c);
          worst = std::max(worst, std::abs(pixel(r, i, j)[c] - expected));
        }
      }
    }
    EXPECT_LE(worst, 0.51) << "level " << level;
  }
}

TEST(ReadRaster, ScalesUpIntoBlocks) {
  QdxTileReader reader = openFixture("up", rgbRecipe(300, 200));
  RasterImage r = read(reader, request(10, 20, 3, 2, 12, 8));
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 12; ++x) {
      EXPECT_EQ(pixel(r, x, y)[0], levelSample(0, 10 + x / 4, 20 + y / 4, 0)) << x << ", " << y;
    }
  }
}

// Alpha: opaque on the left half of every pair of columns, clear on the right.
TEST(ReadRaster, TransparentPixelsLendNoColour) {
  fixture::Recipe recipe = rgbRecipe(256, 256);
  recipe.channelCount = 4;
  recipe.sample = [](int32_t, int32_t x, int32_t, int32_t channel) -> uint8_t {
    if (channel == 3) return x % 2 ? 0 : 255;
    return x % 2 ? 0 : (channel == 0 ? 200 : 10);
  };
  QdxTileReader reader = openFixture("alpha", recipe);
  RasterImage halved = read(reader, request(0, 0, 4, 2, 1, 1));
  ASSERT_EQ(halved.layout, Layout::Rgba);
  EXPECT_EQ(std::vector<uint8_t>(halved.pixels.begin(), halved.pixels.end()), (std::vector<uint8_t>{200, 10, 10, 128}));
  RasterImage copied = read(reader, request(0, 0, 2, 1, 2, 1));
  EXPECT_EQ(copied.pixels, (std::vector<uint8_t>{200, 10, 10, 255, 0, 0, 0, 0}));
}

TEST(ReadRaster, GreyAndBitonalFromColourAndFromCmyk) {
  fixture::Recipe cmyk = rgbRecipe(130, 130);
  cmyk.colorMode = 1;
  cmyk.channelCount = 5;  // with alpha
  cmyk.sample = [](int32_t, int32_t, int32_t, int32_t channel) -> uint8_t {
    const uint8_t ink[5] = {0, 155, 255, 0, 77};  // RGB (255, 100, 0), alpha 77
    return ink[channel];
  };
  QdxTileReader reader = openFixture("cmyk", cmyk);
  RasterRequest q = request(120, 0, 10, 10, 5, 5);
  RasterImage colour = read(reader, q);
  ASSERT_EQ(colour.layout, Layout::Rgba);
  EXPECT_EQ(std::vector<uint8_t>(pixel(colour, 4, 4), pixel(colour, 4, 4) + 4), (std::vector<uint8_t>{255, 100, 0, 77}));
  q.tone = RasterTone::Grey;
  RasterImage grey = read(reader, q);
  ASSERT_EQ(grey.layout, Layout::GreyAlpha);
  EXPECT_EQ(pixel(grey, 0, 0)[0], (77 * 255 + 150 * 100 + 128) >> 8);  // 135
  EXPECT_EQ(pixel(grey, 0, 0)[1], 77);
  q.tone = RasterTone::Bitonal;
  EXPECT_EQ(pixel(read(reader, q), 2, 2)[0], 255);
}

TEST(Orient, MirrorsThenTurnsClockwise) {
  // 3 x 2:  1 2 3
  //         4 5 6
  struct Case {
    bool mirror;
    int32_t turns, width;
    std::vector<uint8_t> pixels;
  };
  const Case cases[] = {
      {false, 1, 2, {4, 1, 5, 2, 6, 3}}, {false, 2, 3, {6, 5, 4, 3, 2, 1}}, {false, 3, 2, {3, 6, 2, 5, 1, 4}},
      {true, 0, 3, {3, 2, 1, 6, 5, 4}},  {true, 1, 2, {6, 3, 5, 2, 4, 1}},
  };
  for (const Case& c : cases) {
    RasterImage r;
    r.width = 3, r.height = 2, r.layout = Layout::Grey, r.pixels = {1, 2, 3, 4, 5, 6};
    orient(c.mirror, c.turns, &r);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.pixels, c.pixels) << c.mirror << " " << c.turns;
  }
}

TEST(ReadRaster, ReadsOnlyTheTilesUnderTheRectangle) {
  fixture::Recipe recipe = rgbRecipe(512, 256);
  std::vector<uint8_t> bytes = fixture::build(recipe);
  fixture::put32(bytes, 512 + 4 * 3, 0x7FFFFFF0);  // level 0's tile (3, 0) points past the end
  QdxTileReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(writeFixture("damaged", bytes), &error)) << error;
  RasterImage raster;
  EXPECT_EQ(readRaster(reader, request(0, 0, 384, 256, 384, 256), &raster, &error), RasterResult::Done) << error;
  EXPECT_EQ(readRaster(reader, request(380, 0, 10, 10, 10, 10), &raster, &error), RasterResult::Unreadable);
  EXPECT_NE(error.find("points at"), std::string::npos) << error;
}

TEST(ReadRaster, GivesUpWhenAsked) {
  QdxTileReader reader = openFixture("abandoned", rgbRecipe(1000, 700));
  int asked = 0;
  RasterRequest q = request(0, 0, 1000, 700, 1000, 700);
  q.abandoned = [&asked] { return ++asked > 3; };
  RasterImage raster;
  std::string error;
  EXPECT_EQ(readRaster(reader, q, &raster, &error), RasterResult::Abandoned);
  EXPECT_EQ(asked, 4);  // asked before each tile, and the fourth was not read
}

TEST(ReadRaster, RefusesWhatIsOutsideTheImageOrOverTheBounds) {
  QdxTileReader reader = openFixture("bounds", rgbRecipe(300, 200));
  RasterRequest tooMany = request(0, 0, 300, 200, 300, 200);
  tooMany.maxPixels = 300 * 200 - 1;
  RasterRequest turned = request(0, 0, 10, 10, 10, 10);
  turned.quarterTurns = 4;
  for (const RasterRequest& q : {request(0, 0, 301, 200, 10, 10), request(-1, 0, 10, 10, 10, 10),
                                 request(290, 190, 10, 11, 10, 10), request(0, 0, 0, 10, 1, 1),
                                 request(0, 0, 10, 10, 0, 5), tooMany, turned}) {
    RasterImage raster;
    std::string error;
    EXPECT_EQ(readRaster(reader, q, &raster, &error), RasterResult::Refused);
    EXPECT_FALSE(error.empty());
  }
}

TEST(ReadRaster, RefusesToReadMoreTilesThanItsBound) {
  // A tall thin image whose every directory entry points at one solid group:
  // 1 pixel of output over 4100 tiles of its smallest level. (Tall, since no
  // reader takes a row of tiles too wide for int32 counts.)
  fixture::Recipe recipe = rgbRecipe(64, 4100 * 128 * 64);
  std::vector<uint8_t> bytes = fixture::header(recipe);
  int32_t group = 512 + 4 * fixture::totalTiles(recipe);
  bytes.resize(group);
  for (int32_t tile = 0; tile < fixture::totalTiles(recipe); ++tile) fixture::put32(bytes, 512 + 4 * tile, group);
  for (int32_t channel = 0; channel < 3; ++channel) bytes.insert(bytes.end(), {2, 9});  // solid records of 9
  QdxTileReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(writeFixture("thin", bytes), &error)) << error;
  RasterImage raster;
  EXPECT_EQ(readRaster(reader, request(0, 0, 64, recipe.height, 1, 1), &raster, &error), RasterResult::Refused);
  EXPECT_NE(error.find("4100 tiles"), std::string::npos) << error;
  EXPECT_EQ(readRaster(reader, request(0, 0, 64, 64 * 128 * 64, 1, 1), &raster, &error), RasterResult::Done);
  EXPECT_EQ(raster.pixels, (std::vector<uint8_t>{9, 9, 9}));
}

TEST(FitInBox, KeepsTheShapeAndNeverScalesUp) {
  int32_t w = 0, h = 0;
  fitInBox(451, 300, 256, &w, &h);
  EXPECT_EQ(std::pair(w, h), std::pair(256, 170));
  fitInBox(300, 4000, 256, &w, &h);
  EXPECT_EQ(std::pair(w, h), std::pair(19, 256));
  fitInBox(100, 20, 256, &w, &h);
  EXPECT_EQ(std::pair(w, h), std::pair(100, 20));
  fitInBox(10000, 1, 256, &w, &h);
  EXPECT_EQ(std::pair(w, h), std::pair(256, 1));
}

}  // namespace
