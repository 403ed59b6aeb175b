// QdxReader: the header check, the offer, the LevelTable, findLevel, rowBytes
// and fileChannels.
#include <vector>

#include "import/import_harness.h"
#include "import/qdx_reader.h"

namespace {

using refhost::HostOp;

// Checks what QdxReader makes of a header: a result, an ImageDescription, the offered pixel types
// and a LevelTable. Most tests describe a file as a fixture Recipe, and readRecipe and
// readHeaderOf carry it through one reader and gather what came out in a HeaderRead. findLevel,
// rowBytes and fileChannels are called directly on headers and descriptions filled in by hand, so
// they need no file. Outputs are seeded with values that can't be real answers, which shows
// whether a refusal wrote to them.
struct HeaderRead {
  Result result;
  ImageDescription description;
  std::vector<int32_t> offer;
  LevelTable levels;
  QdxHeader header;
};

class QdxReaderTest : public DirectReaderTest {
 protected:
  // Runs one header read on a reader of its own, from open to close, so nothing carries over
  // between two reads in the same test.
  HeaderRead readHeaderOf(const std::vector<uint8_t>& bytes) {
    HeaderRead read = {};
    QdxReader reader;
    reader.open(openStream(bytes), memory);
    int16_t count = -1;
    // -9 is no pixel type, so an element that still holds it after the read was not written.
    int32_t types[kOfferCapacity] = {-9, -9, -9, -9, -9, -9, -9, -9};
    read.result = reader.readHeader(&read.description, &count, types, &read.levels);
    // On a refusal count may still be -1, and types + count would then point before the array. The
    // offer therefore stays empty unless the read succeeded.
    if (read.result == kOk) {
      read.offer.assign(types, types + count);
      // Needs one element behind the offer. The longest offer expected here has four types, and
      // the array has at least eight elements.
      EXPECT_EQ(types[count], -9) << "wrote past the offer";
    }
    read.header = reader.header;
    reader.close();
    return read;
  }

  // Only the header is made, not a whole file through build, so recipes with absurd sizes can be
  // tried without any tile samples.
  HeaderRead readRecipe(const fixture::Recipe& recipe) { return readHeaderOf(fixture::header(recipe)); }
};

// Color mode 0 is RGB, 1 CMYK and 2 grey; pixel type 0 is RGB, 1 RGB with alpha, 2 grey, 3 grey
// with alpha and 4 CMYK. One channel beyond the colors adds the types with alpha, and further ones
// change nothing: RGB with 6 channels offers the same as with 4.
TEST_F(QdxReaderTest, OfferFollowsColorModeAndChannelCount) {
  struct Case {
    int32_t colorMode;
    int32_t channelCount;
    std::vector<int32_t> offer;
  };
  const Case cases[] = {
      {0, 3, {0}},       {0, 4, {1, 0}},          {0, 6, {1, 0}},          {1, 4, {4, 0}},
      {1, 5, {4, 1, 0}}, {2, 1, {2, 0}},          {2, 2, {3, 2, 0, 1}},    {2, 32, {3, 2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colorMode " << c.colorMode << ", channels " << c.channelCount);
    HeaderRead read = readRecipe(recipeOf(10, 5, c.colorMode, c.channelCount));
    ASSERT_EQ(read.result, kOk);
    EXPECT_EQ(read.offer, c.offer);
    // The first type offered is also the one the description starts out with.
    EXPECT_EQ(read.description.pixelType, c.offer[0]);
    EXPECT_EQ(read.description.channelsPerPixel, c.channelCount);
    // rowBytes counts the file's channels, not those of the offered type: 6 channels give 60 bytes
    // for 10 pixels, although type 1 takes only 40.
    EXPECT_EQ(read.description.rowBytes, 10 * c.channelCount);
    EXPECT_EQ(read.description.bitsPerChannel, 8);
    EXPECT_EQ(read.description.width, 10);
    EXPECT_EQ(read.description.height, 5);
  }
}

TEST_F(QdxReaderTest, GreyFilesCarryTheGreyRamp) {
  HeaderRead grey = readRecipe(recipeOf(4, 4, 2, 1));
  ASSERT_EQ(grey.result, kOk);
  EXPECT_EQ(grey.description.paletteCount, 256);
  EXPECT_EQ(grey.description.paletteCapacity, 256);
  // Palette entries are wider than a byte. Multiplying by 257 repeats the byte in both halves, so
  // 128 becomes 0x8080 and 255 becomes 0xFFFF, the full range.
  for (int i : {0, 1, 128, 255}) {
    const PaletteEntry& entry = grey.description.palette[i];
    EXPECT_EQ(entry.red, i * 257);
    EXPECT_EQ(entry.green, i * 257);
    EXPECT_EQ(entry.blue, i * 257);
    EXPECT_EQ(entry.reserved, 0);
  }
  HeaderRead rgb = readRecipe(recipeOf(4, 4, 0, 3));
  ASSERT_EQ(rgb.result, kOk);
  EXPECT_EQ(rgb.description.paletteCount, 0);
  EXPECT_EQ(rgb.description.paletteCapacity, 256);
  // The OR is 0 only if all three colors are 0, so an RGB file must leave the whole palette black,
  // not just report a count of 0.
  for (const PaletteEntry& entry : rgb.description.palette) EXPECT_EQ(entry.red | entry.green | entry.blue, 0);
}

TEST_F(QdxReaderTest, ResolutionInWholePixelsPerInch) {
  struct Case {
    int32_t unit;
    int32_t resolution;
    int32_t ppi;
  };
  // Unit 0 counts thousandths of a pixel per inch and unit 1 thousandths per centimetre. Fractions
  // are dropped, not rounded: 72999 gives 72, and 118110 gives 118.11 x 2.54 = 299.9994, so 299.
  const Case cases[] = {{0, 72000, 72}, {0, 72999, 72}, {1, 118110, 299}, {0, 0, 0}};
  for (const Case& c : cases) {
    fixture::Recipe recipe = recipeOf(4, 4, 0, 3);
    recipe.resolutionUnit = c.unit;
    recipe.resolution = c.resolution;
    HeaderRead read = readRecipe(recipe);
    ASSERT_EQ(read.result, kOk);
    EXPECT_EQ(read.description.firstResolution, c.ppi) << c.resolution;
    EXPECT_EQ(read.description.secondResolution, c.ppi) << c.resolution;
  }
}

TEST_F(QdxReaderTest, AnotherMagicIsRead) {
  fixture::Recipe recipe = recipeOf(4, 4, 0, 3);
  recipe.otherMagic = true;
  EXPECT_EQ(readRecipe(recipe).result, kOk);
}

TEST_F(QdxReaderTest, UnreadableHeadersAreRefused) {
  struct Case {
    const char* name;
    fixture::Recipe recipe;
    Result result;
  };
  // Starts from a 1000 x 700 RGB recipe that is read without error elsewhere in these tests, so a
  // refusal can only come from the fields the case changes. "CMYK with 3 channels", for instance,
  // changes the color mode alone and keeps the 3 channels.
  auto with = [](auto change) {
    fixture::Recipe recipe = recipeOf(1000, 700, 0, 3);
    change(recipe);
    return recipe;
  };
  const Case cases[] = {
      {"version 99", with([](fixture::Recipe& s) { s.version = 99; }), kErrBadFormat},
      {"version 101", with([](fixture::Recipe& s) { s.version = 101; }), kErrBadFormat},
      {"colorMode 3", with([](fixture::Recipe& s) { s.colorMode = 3; }), kErrBadFormat},
      {"colorMode -1", with([](fixture::Recipe& s) { s.colorMode = -1; }), kErrBadFormat},
      {"resolutionUnit 2", with([](fixture::Recipe& s) { s.resolutionUnit = 2; }), kErrBadFormat},
      {"width 0", with([](fixture::Recipe& s) { s.width = 0; }), kErrBadFormat},
      {"height 0", with([](fixture::Recipe& s) { s.height = 0; }), kErrBadFormat},
      {"negative width", with([](fixture::Recipe& s) { s.width = -5; }), kErrBadFormat},
      {"negative height", with([](fixture::Recipe& s) { s.height = -1; }), kErrBadFormat},
      {"RGB with 2 channels", with([](fixture::Recipe& s) { s.channelCount = 2; }), kErrBadFormat},
      {"CMYK with 3 channels", with([](fixture::Recipe& s) { s.colorMode = 1; }), kErrBadFormat},
      {"grey with no channel", with([](fixture::Recipe& s) { s.colorMode = 2, s.channelCount = 0; }), kErrBadFormat},
      {"33 channels", with([](fixture::Recipe& s) { s.channelCount = 33; }), kErrBadFormat},
      {"negative channelCount", with([](fixture::Recipe& s) { s.channelCount = -3; }), kErrBadFormat},
      // 8192 pixels wide and 2^31 - 1 rows: a tile directory of 2^32 bytes.
      {"directory past 2^31 - 1", with([](fixture::Recipe& s) { s.width = 8192, s.height = 0x7FFFFFFF; }),
       kErrBadFormat},
      // 2^30 pixels wide: a band buffer of 3 x 2^23 x 16384 bytes.
      {"band buffer past 2^31 - 1", with([](fixture::Recipe& s) { s.width = 1 << 30, s.height = 1; }),
       kErrBadFormat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readRecipe(c.recipe).result, c.result) << c.name;
  }
  // A header that breaks off is reported as kErrOutOfMemory, not kErrBadFormat: the fields are
  // valid, but the stream ends before the header does.
  std::vector<uint8_t> shortFile = fixture::header(recipeOf(4, 4, 0, 3));
  shortFile.resize(100);
  EXPECT_EQ(readHeaderOf(shortFile).result, kErrOutOfMemory);
}

TEST_F(QdxReaderTest, LargestAcceptedHeader) {
  // 43690 tiles across with 3 planes is the widest band buffer that fits.
  HeaderRead read = readRecipe(recipeOf(43690 * 128, 1, 0, 3));
  EXPECT_EQ(read.result, kOk);
}

TEST_F(QdxReaderTest, HostFailuresOfTheHeaderReadPassThrough) {
  std::vector<uint8_t> bytes = fixture::header(recipeOf(4, 4, 0, 3));
  host.faults().failNth(HostOp::StreamSetPosition, 1, kErrCancelled);
  EXPECT_EQ(readHeaderOf(bytes).result, kErrCancelled);
  host.faults().clear();
  // count + 1 names the next read from here on, however many came before. The clear above is
  // needed too, or the failure set up for the first call could still be in force.
  host.faults().failNth(HostOp::StreamRead, host.faults().count(HostOp::StreamRead) + 1, kErrInUse);
  EXPECT_EQ(readHeaderOf(bytes).result, kErrInUse);
}

TEST_F(QdxReaderTest, LevelTableAndFindLevel) {
  HeaderRead read = readRecipe(recipeOf(1000, 700, 0, 3));
  ASSERT_EQ(read.result, kOk);
  // ImageSize holds the height first. Each side is halved and rounded down: 175 gives 87, and 125
  // gives 62. The eighth entry lies behind the 7 levels and must be zero.
  const ImageSize expected[8] = {{700, 1000}, {350, 500}, {175, 250}, {87, 125},
                                 {43, 62},    {21, 31},   {10, 15},   {0, 0}};
  EXPECT_EQ(read.levels.levelCount, 7);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(read.levels.levelSizes[i].height, expected[i].height) << i;
    EXPECT_EQ(read.levels.levelSizes[i].width, expected[i].width) << i;
  }

  struct Case {
    int32_t width, height;  // of level 0
    int32_t askedHeight, askedWidth;
    Result result;
    int32_t level;
  };
  // Both sides must match exactly: 88 x 125 is refused because half of 175 is 87. Where several
  // levels have the same size the lowest wins, so 0 x 0 in a 1 x 1 file is level 1, though levels
  // 2 to 6 are 0 x 0 as well. A 200 x 1 file has widths 200, 100, 50, 25, 12, 6 and 3, so width 3
  // is level 6.
  const Case cases[] = {
      {1000, 700, 700, 1000, kOk, 0}, {1000, 700, 87, 125, kOk, 3}, {1000, 700, 10, 15, kOk, 6},
      {1000, 700, 88, 125, kErrBadFormat, -1}, {1000, 700, 700, 999, kErrBadFormat, -1},
      {1, 1, 1, 1, kOk, 0},           {1, 1, 0, 0, kOk, 1},          {200, 1, 0, 100, kOk, 1},
      {200, 1, 0, 3, kOk, 6},         {128, 128, 2, 2, kOk, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " asked " << c.askedWidth << "x"
                                    << c.askedHeight);
    QdxReader reader;
    // No stream or memory is given, since findLevel is to work from the header's width and height
    // alone, which are set right after.
    reader.open(nullptr, nullptr);
    reader.header.width = c.width;
    reader.header.height = c.height;
    ImageDescription description = {};
    description.height = c.askedHeight;
    description.width = c.askedWidth;
    // Stays -1 when no level fits, so a refusal must not touch the output.
    int32_t level = -1;
    EXPECT_EQ(reader.findLevel(description, &level), c.result);
    EXPECT_EQ(level, c.level);
    reader.close();
  }
}

TEST_F(QdxReaderTest, RowBytesByPixelType) {
  struct Case {
    int32_t pixelType;
    int32_t width;
    Result result;
    int16_t channelsPerPixel;
    int32_t rowBytes;
  };
  // 9 in the refused rows is the value seeded below: a refusal leaves channelsPerPixel alone but
  // sets rowBytes from 77 to 0. Width 1 << 29 at 4 bytes a pixel makes 2^31 bytes, one more than
  // an int32 holds, while width 0 is accepted with an empty row.
  const Case cases[] = {
      {0, 10, kOk, 3, 30},          {1, 10, kOk, 4, 40},           {2, 10, kOk, 1, 10},
      {3, 10, kOk, 2, 20},          {4, 10, kOk, 4, 40},           {0, 0, kOk, 3, 0},
      {5, 10, kErrBadFormat, 9, 0}, {-1, 10, kErrBadFormat, 9, 0},
      // Widths the receptor may put in: no row that an int32 can't count.
      {1, 1 << 29, kErrBadFormat, 9, 0}, {0, -4, kErrBadFormat, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixelType " << c.pixelType << ", width " << c.width);
    ImageDescription description = {};
    description.pixelType = c.pixelType;
    description.width = c.width;
    description.channelsPerPixel = 9;
    description.rowBytes = 77;
    EXPECT_EQ(QdxReader::rowBytes(&description), c.result);
    EXPECT_EQ(description.channelsPerPixel, c.channelsPerPixel);
    EXPECT_EQ(description.rowBytes, c.rowBytes);
  }
}

TEST_F(QdxReaderTest, FileChannelsByColorModeAndPixelType) {
  // planeCount for pixelType 0..4, or 0 where the pair is refused.
  struct Case {
    int32_t colorMode;
    int32_t planeCounts[5];
  };
  // The count follows what the conversion has to read, not the bytes it puts out. CMYK turned into
  // RGB still needs 4 planes because black takes part, and with alpha 5; grey turned into RGB
  // needs only 1.
  const Case cases[] = {{0, {3, 4, 0, 0, 0}}, {1, {4, 5, 0, 0, 4}}, {2, {1, 2, 1, 2, 0}}, {3, {0, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    // Goes one type past each end of the table, so the bounds check below must come before the
    // lookup.
    for (int32_t type = -1; type <= 5; ++type) {
      QdxHeader header = {};
      header.colorMode = c.colorMode;
      header.channelCount = 5;  // not consulted
      ImageDescription description = {};
      description.pixelType = type;
      int32_t planeCount = -1;
      int32_t expected = type >= 0 && type <= 4 ? c.planeCounts[type] : 0;
      Result result = QdxReader::fileChannels(header, description, &planeCount);
      SCOPED_TRACE(testing::Message() << "colorMode " << c.colorMode << ", pixelType " << type);
      EXPECT_EQ(result, expected ? kOk : kErrBadFormat);
      // A refused pair leaves planeCount at its seeded -1.
      EXPECT_EQ(planeCount, expected ? expected : -1);
    }
  }
}

}  // namespace
