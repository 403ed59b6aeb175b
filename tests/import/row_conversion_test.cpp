// Row conversion: the per-pixel rules, and where in the band a row is taken from.
#include <gtest/gtest.h>

#include <vector>

#include "import/qdx_reader.h"
#include "import/row_conversion.h"
#include "qdx/geometry.h"
#include "qdx/tile_record.h"

namespace {

// Checks the three row converters on bands built in memory, without a reader or a stream. A band
// holds its tiles from left to right, each as one raw record per plane; a converter picks one row
// out of it and writes interleaved pixels. conversionOf chooses the converter by color mode,
// headerOf and descriptionOf supply the sizes, and sampleAt works out where a sample stands, so
// the tests can place or look up source bytes. Output rows are filled with 0xEE beforehand to show
// which bytes were written.
RowConversion conversionOf(int32_t colorMode) {
  return colorMode == 0 ? convertRgbRow : colorMode == 1 ? convertCmykRow : convertGreyRow;
}

QdxHeader headerOf(int32_t colorMode, int32_t width, int32_t height) {
  QdxHeader header = {};
  header.colorMode = colorMode;
  header.width = width;
  header.height = height;
  return header;
}

// A band of `tiles` tiles of planeCount raw records, every byte `fill`.
std::vector<uint8_t> bandOf(int32_t tiles, int32_t planeCount, uint8_t fill) {
  return std::vector<uint8_t>(size_t(tiles) * planeCount * kRawRecordBytes, fill);
}

// Where channel p of pixel x of band row r stands: in its tile's record p.
size_t sampleAt(int32_t planeCount, int32_t x, int32_t r, int32_t p) {
  // The 1 steps over the kind byte at the head of the record. With 2 planes, plane 1 of pixel 130
  // in band row 1 is in tile 1, so in record 1 x 2 + 1 = 3, at byte 1 + 128 + 2 of it.
  return (size_t(x / kTileSide) * planeCount + p) * kRawRecordBytes + 1 + r * kTileSide + x % kTileSide;
}

ImageDescription descriptionOf(int32_t pixelType, int32_t width) {
  ImageDescription description = {};
  description.pixelType = pixelType;
  description.width = width;
  // Rows are packed, with no padding behind the last pixel.
  description.rowBytes = width * pixelBytes(pixelType);
  return description;
}

TEST(RowConversionTest, OnePixelByEveryRule) {
  struct Case {
    int32_t colorMode;
    int32_t pixelType;
    std::vector<uint8_t> source;  // planeCount bytes
    std::vector<uint8_t> expected;
  };
  // CMYK becomes RGB as 255 minus ink plus black, with the sum capped at 255: inks 100, 50, 0 with
  // black 100 give 55, 105, 155, and ink 200 with black 100 gives 0 rather than wrapping round.
  // Alpha is passed through unchanged, and grey is repeated in red, green and blue.
  const Case cases[] = {
      {0, 0, {1, 2, 3}, {1, 2, 3}},
      {0, 1, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {1, 4, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {1, 0, {0, 0, 0, 0}, {255, 255, 255}},
      {1, 0, {255, 0, 0, 0}, {0, 255, 255}},
      {1, 0, {0, 0, 0, 255}, {0, 0, 0}},
      {1, 0, {100, 50, 0, 100}, {55, 105, 155}},
      {1, 0, {200, 0, 0, 100}, {0, 155, 155}},
      // Black darkens a pixel with alpha as it does one without.
      {1, 1, {100, 50, 0, 100, 128}, {55, 105, 155, 128}},
      {1, 1, {0, 0, 0, 255, 7}, {0, 0, 0, 7}},
      {1, 1, {200, 0, 0, 100, 255}, {0, 155, 155, 255}},
      {2, 0, {77}, {77, 77, 77}},
      {2, 1, {77, 9}, {77, 77, 77, 9}},
      {2, 2, {77}, {77}},
      {2, 3, {77, 9}, {77, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colorMode " << c.colorMode << ", pixelType " << c.pixelType);
    int32_t planeCount = static_cast<int32_t>(c.source.size());
    // The filler 0xAB is in no expected pixel, so a sample taken from the wrong place shows up.
    std::vector<uint8_t> band = bandOf(1, planeCount, 0xAB);
    for (int32_t p = 0; p < planeCount; ++p) band[sampleAt(planeCount, 0, 0, p)] = c.source[p];
    QdxHeader header = headerOf(c.colorMode, 1, 1);
    ImageDescription description = descriptionOf(c.pixelType, 1);
    std::vector<uint8_t> row(c.expected.size(), 0xEE);
    ASSERT_EQ(conversionOf(c.colorMode)(0, 0, description, band.data(), row.data(), header, planeCount), kOk);
    EXPECT_EQ(row, c.expected);
  }
}

TEST(RowConversionTest, TypesAConversionDoesNotHandleLeaveTheRowUntouched) {
  struct Case {
    int32_t colorMode;
    int32_t pixelType;
  };
  const Case cases[] = {{0, 4}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 4}, {2, -1}, {1, 5}};
  std::vector<uint8_t> band = bandOf(1, 5, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colorMode " << c.colorMode << ", pixelType " << c.pixelType);
    ImageDescription description = descriptionOf(c.pixelType, 1);
    // Set by hand so that types such as -1 and 5 come with an ordinary row size, and the type is
    // what gets refused.
    description.rowBytes = 4;
    std::vector<uint8_t> row(8, 0xEE);
    EXPECT_EQ(conversionOf(c.colorMode)(0, 0, description, band.data(), row.data(), headerOf(c.colorMode, 1, 1), 4),
              kErrBadFormat);
    EXPECT_EQ(row, std::vector<uint8_t>(8, 0xEE));
  }
}

// A 1000-pixel level: 8 tiles across, the last with 104 real columns. Row 640
// is band row 0, row 767 band row 127; rows come out exactly `width` pixels long.
TEST(RowConversionTest, RowsComeFromTheirPlaceInTheBand) {
  const int32_t width = 1000;
  QdxHeader header = headerOf(2, width, 800);
  std::vector<uint8_t> band = bandOf(8, 2, 0);
  // Bytes 128 apart differ under a period of 253, so a row taken one too high or too low can't
  // pass by chance.
  for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<uint8_t>(i % 253);
  struct Case {
    int32_t row;
    int32_t bandRow;
  };
  // Row 640 is 5 x 128 and so opens the sixth band. Row 700 is 60 rows into it, and row 767 is its
  // last.
  for (Case c : {Case{640, 0}, Case{767, 127}, Case{700, 60}}) {
    // These two types both read grey and alpha, so both planes of every tile are covered.
    for (int32_t pixelType : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "row " << c.row << ", pixelType " << pixelType);
      ImageDescription description = descriptionOf(pixelType, width);
      // The 16 bytes behind the row catch a converter that writes out the last tile's padding
      // columns as well: 8 tiles are 1024 columns, but only 1000 belong to the level.
      std::vector<uint8_t> row(description.rowBytes + 16, 0xEE);
      ASSERT_EQ(convertGreyRow(c.row, 0, description, band.data(), row.data(), header, 2), kOk);
      int32_t bytes = pixelBytes(pixelType);
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* out = row.data() + x * bytes;
        uint8_t grey = band[sampleAt(2, x, c.bandRow, 0)];
        uint8_t alpha = band[sampleAt(2, x, c.bandRow, 1)];
        if (pixelType == 3) {
          ASSERT_EQ(out[0], grey) << x;
          ASSERT_EQ(out[1], alpha) << x;
        } else {
          // Looks at the last color and the alpha; that grey goes to all three colors is covered
          // by the one-pixel cases.
          ASSERT_EQ(out[2], grey) << x;
          ASSERT_EQ(out[3], alpha) << x;
        }
      }
      EXPECT_EQ(std::vector<uint8_t>(row.end() - 16, row.end()), std::vector<uint8_t>(16, 0xEE));
    }
  }
}

}  // namespace
