// The plug-in's receptor driven directly, as an image source would.
#include <gtest/gtest.h>

#include <climits>

#include "export_fixture.h"
#include "qdx_model.h"

namespace {

// One call of negotiate: the options and offers going in, and the result, type and alpha setting
// expected afterwards. The counts are kept apart from the vectors so that a case can announce
// fewer or more elements than it passes.
struct NegotiationCase {
  const char* name;
  int32_t optionsSet;
  int32_t exportWithAlpha;
  std::vector<int32_t> types;
  std::vector<ImageSize> sizes;
  std::vector<int32_t> modes;
  int32_t typeCount;  // -1: all of types
  int32_t sizeCount;  // -1: all of sizes
  Result result;
  // On success this is the chosen type, which the receptor hands back by overwriting element 0;
  // when no type fits, element 0 keeps what was offered.
  int32_t typeAfter;  // element 0 of types afterwards
  // Becomes -1 when no options were set, even if no type fits, and keeps its value when they were.
  // With no sizes at all it is not touched.
  int32_t alphaAfter;
};

// Height comes first in ImageSize, so this is 640 wide and 480 high.
const ImageSize kVga = {480, 640};

class Negotiation : public ExportFixture, public ::testing::WithParamInterface<NegotiationCase> {};

// The arrays are passed as copies because negotiate writes into the types; the originals in the
// case then show what changed. Only element 0 of the types and the alpha setting may differ, while
// the sizes and optionsSet must come back as they went in.
TEST_P(Negotiation, ChoosesAndChecks) {
  const NegotiationCase& c = GetParam();
  newReceptor(std::make_shared<refhost::StreamData>());
  instance->optionsSet = c.optionsSet;
  instance->exportWithAlpha = c.exportWithAlpha;
  std::vector<int32_t> types = c.types;
  std::vector<ImageSize> sizes = c.sizes;
  // An explicit count is passed as it stands. With 1 of {2, 0} the acceptable 0 must go unseen,
  // and with a size count of 7 over a single size only the first may be read.
  int32_t typeCount = c.typeCount < 0 ? int32_t(types.size()) : c.typeCount;
  int32_t sizeCount = c.sizeCount < 0 ? int32_t(sizes.size()) : c.sizeCount;
  EXPECT_EQ(receptor->table->negotiate(receptor, typeCount, types.data(), sizeCount, sizes.data(), 0,
                                       int32_t(c.modes.size()), c.modes.data()),
            c.result);
  EXPECT_EQ(types[0], c.typeAfter);
  EXPECT_EQ(instance->exportWithAlpha, c.alphaAfter);
  EXPECT_EQ(instance->optionsSet, c.optionsSet);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(sizes[i].height, c.sizes[i].height);
    EXPECT_EQ(sizes[i].width, c.sizes[i].width);
  }
}

// The expected values also fix the order of the checks. ZeroHeight offers {2, 0} and fails, yet
// finds 0 in element 0, so the type is chosen and stored before the size is refused.
// NoSizesChangesNothing keeps its alpha setting of 0, so an empty size list is refused before
// anything is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, Negotiation,
    ::testing::Values(
        NegotiationCase{"NoOptionsFirstOfferedWriterType", 0, 0, {2, 3, 1, 0}, {kVga}, {0}, -1, -1, kOk, 1, -1},
        NegotiationCase{"NoOptionsCmyk", 0, 1, {4, 0}, {kVga}, {0}, -1, -1, kOk, 4, -1},
        NegotiationCase{"NoOptionsNothingAcceptable", 0, 1, {2, 3}, {kVga}, {0}, -1, -1, kErrFailed, 2, -1},
        NegotiationCase{"NoOptionsOnlyCountedTypes", 0, 0, {2, 0}, {kVga}, {0}, 1, -1, kErrFailed, 2, -1},
        NegotiationCase{"NoTypeCount", 0, 0, {0}, {kVga}, {0}, 0, -1, kErrFailed, 0, -1},
        NegotiationCase{"AlphaWanted", 1, 1, {4, 1, 0}, {kVga}, {0}, -1, -1, kOk, 1, 1},
        NegotiationCase{"AlphaNotOfferedFallsBackToRgb", 1, 1, {0, 4}, {kVga}, {0}, -1, -1, kOk, 0, 1},
        NegotiationCase{"NoAlphaWanted", 1, 0, {4, 1, 0}, {kVga}, {0}, -1, -1, kOk, 0, 0},
        NegotiationCase{"NoAlphaWantedRgbMissing", 1, 0, {4, 1}, {kVga}, {0}, -1, -1, kErrFailed, 4, 0},
        NegotiationCase{"ZeroHeight", 0, 0, {2, 0}, {{0, 640}}, {0}, -1, -1, kErrFailed, 0, -1},
        NegotiationCase{"ZeroWidth", 0, 0, {0}, {{480, 0}}, {0}, -1, -1, kErrFailed, 0, -1},
        NegotiationCase{"FirstOfSeveralSizes", 0, 0, {0}, {kVga, {0, 0}, {-1, 5}}, {0}, -1, -1, kOk, 0, -1},
        NegotiationCase{"SizeCountIgnoredWhenPositive", 0, 0, {0}, {kVga}, {0}, -1, 7, kOk, 0, -1},
        NegotiationCase{"NoSizesChangesNothing", 0, 0, {1}, {kVga}, {0}, -1, 0, kErrFailed, 1, 0},
        NegotiationCase{"ModeZeroSecond", 0, 0, {0}, {kVga}, {1, 0}, -1, -1, kOk, 0, -1},
        NegotiationCase{"ModeZeroMissing", 0, 0, {0}, {kVga}, {1}, -1, -1, kErrFailed, 0, -1},
        NegotiationCase{"NoModes", 0, 0, {0}, {kVga}, {}, -1, -1, kErrFailed, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

using Receptor = ExportFixture;

// Copies row y without padding, 3 bytes a pixel for RGB and 4 for the other types; y must lie
// within the image.
std::vector<uint8_t> rowOf(const refhost::Image& image, int32_t y) {
  size_t bytes = size_t(image.width) * (image.pixelType == kPixelRgb ? 3 : 4);
  return {image.pixels.begin() + y * bytes, image.pixels.begin() + (y + 1) * bytes};
}

// Sends the rows from top to bottom and stops at the first one refused, so the caller sees that
// row's result. It calls neither begin nor end.
Result putRows(PixelReceptor* receptor, const refhost::Image& image) {
  for (int32_t y = 0; y < image.height; ++y) {
    std::vector<uint8_t> row = rowOf(image, y);
    Result result = receptor->table->putRow(receptor, y, row.data(), int32_t(row.size()));
    if (result != kOk) return result;
  }
  return kOk;
}

// Begin needs a negotiation before it, and putRow and end need a begin that succeeded. The second
// putRow shows that a failed begin leaves the receptor as unusable as before.
TEST_F(Receptor, WithoutNegotiationOrWriterEverythingFails) {
  auto data = std::make_shared<refhost::StreamData>();
  newReceptor(data);
  ImageDescription description = describe(4, 4, kPixelRgb);
  uint8_t row[12] = {};
  EXPECT_EQ(receptor->table->putRow(receptor, 0, row, 12), kErrFailed);
  EXPECT_EQ(receptor->table->end(receptor), kErrFailed);
  EXPECT_EQ(receptor->table->begin(receptor, &description), kErrFailed);
  EXPECT_EQ(receptor->table->putRow(receptor, 0, row, 12), kErrFailed);
  EXPECT_TRUE(data->bytes.empty());
}

// The type given to begin must be the negotiated one. The row holds a full 4 pixels of 4 bytes, so
// its length is no reason for the refusal.
TEST_F(Receptor, BeginWithAnotherPixelTypeMakesNoWriter) {
  auto data = std::make_shared<refhost::StreamData>();
  newReceptor(data);
  ASSERT_EQ(negotiateFor(receptor, 4, 4, kPixelRgb), kOk);
  ImageDescription description = describe(4, 4, kPixelRgba);
  EXPECT_EQ(receptor->table->begin(receptor, &description), kErrFailed);
  uint8_t row[16] = {};
  EXPECT_EQ(receptor->table->putRow(receptor, 0, row, 16), kErrFailed);
  EXPECT_TRUE(data->bytes.empty());
}

// The model's file for 3 x 2 has one tile on each of the first two levels and none after, 98830
// bytes in all; a directory sized for 640 x 480 would already make the comparison fail.
TEST_F(Receptor, BeginsSizeTakesThePlaceOfTheNegotiatedOne) {
  auto data = std::make_shared<refhost::StreamData>();
  newReceptor(data);
  ASSERT_EQ(negotiateFor(receptor, 640, 480, kPixelRgb), kOk);
  auto image = model::patterned(3, 2, kPixelRgb);
  ImageDescription description = describe(3, 2, kPixelRgb);
  ASSERT_EQ(receptor->table->begin(receptor, &description), kOk);
  ASSERT_EQ(putRows(receptor, *image), kOk);
  ASSERT_EQ(receptor->table->end(receptor), kOk);
  EXPECT_EQ(data->bytes, model::file(*image, 3, 0));
}

// A row number and byte count to be refused for an image of 130 x 2 RGB pixels, whose valid rows
// are 0 and 1 and take 390 bytes each.
struct RowCase {
  const char* name;
  int32_t row;
  int32_t byteCount;
};

class RefusedRows : public ExportFixture, public ::testing::WithParamInterface<RowCase> {};

// A refused row leaves the stream and the band as they were: the image's own
// rows afterwards still make the exact file.
TEST_P(RefusedRows, WriteNothing) {
  const RowCase& c = GetParam();
  auto data = std::make_shared<refhost::StreamData>();
  newReceptor(data);
  auto image = model::patterned(130, 2, kPixelRgb, 3);
  ASSERT_EQ(negotiateFor(receptor, 130, 2, kPixelRgb), kOk);
  ImageDescription description = describe(130, 2, kPixelRgb);
  ASSERT_EQ(receptor->table->begin(receptor, &description), kOk);
  // Taken after begin, so that only what the refused row itself writes would show as a difference.
  std::vector<uint8_t> before = data->bytes;
  // Longer than the largest count in the cases, 390, so the buffer covers whatever length is
  // announced.
  std::vector<uint8_t> junk(130 * 3 + 64, 0xEE);
  EXPECT_EQ(receptor->table->putRow(receptor, c.row, junk.data(), c.byteCount), kErrFailed);
  EXPECT_EQ(data->bytes, before);
  ASSERT_EQ(putRows(receptor, *image), kOk);
  ASSERT_EQ(receptor->table->end(receptor), kOk);
  EXPECT_EQ(data->bytes, model::file(*image, 3, 0));
}

// Each case breaks one condition and keeps the other: a bad row comes with the full 390 bytes, a
// bad count with a row inside the image. Row 2 is the first past the end, and 389 is one byte
// short.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedRows,
                         ::testing::Values(RowCase{"Negative", -1, 390}, RowCase{"AtHeight", 2, 390},
                                           RowCase{"FarBeyond", 128 * 5, 390}, RowCase{"ShortByOne", 1, 389},
                                           RowCase{"Empty", 0, 0}, RowCase{"NegativeCount", 0, -3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Receptor, WidenedRowsTakeLongerBuffersWhole) {
  auto data = std::make_shared<refhost::StreamData>();
  newReceptor(data);
  // Asking for alpha while the source offers RGB makes the receptor accept RGB rows and write four
  // channels, the fourth filled with 255.
  instance->optionsSet = 1;
  instance->exportWithAlpha = 1;
  auto image = model::patterned(7, 3, kPixelRgb, 2);
  ASSERT_EQ(negotiateFor(receptor, 7, 3, kPixelRgb), kOk);
  ImageDescription description = describe(7, 3, kPixelRgb);
  ASSERT_EQ(receptor->table->begin(receptor, &description), kOk);
  for (int32_t y = 0; y < 3; ++y) {
    std::vector<uint8_t> row = rowOf(*image, y);
    // 21 bytes of pixels grow to 28, just what 7 pixels of 4 bytes would take, so a receptor that
    // judged the pixel layout by the length would read this row wrongly.
    row.resize(row.size() + 7, 0x99);  // bytes at the end of the row, not part of the image
    ASSERT_EQ(receptor->table->putRow(receptor, y, row.data(), int32_t(row.size())), kOk);
  }
  ASSERT_EQ(receptor->table->end(receptor), kOk);
  EXPECT_EQ(data->bytes, model::file(*image, 4, 0));
  // The short row is still refused for a widened image.
  std::vector<uint8_t> row = rowOf(*image, 0);
  EXPECT_EQ(receptor->table->putRow(receptor, 0, row.data(), 20), kErrFailed);
}

// An image that begin must refuse, either because its file would outgrow 32-bit offsets or because
// a side is not positive.
struct OversizeCase {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t pixelType;
};

class OversizeImages : public ExportFixture, public ::testing::WithParamInterface<OversizeCase> {};

// Negotiating 1 x 1 lets every case reach begin, where the real size first appears. The refusal
// must come before the stream is written, leave no host memory held and leave no writer behind to
// take rows. For the widest cases, even adding 127 to the width in 32 bits would overflow.
TEST_P(OversizeImages, AreRefusedBeforeAnyWrite) {
  const OversizeCase& c = GetParam();
  auto data = std::make_shared<refhost::StreamData>();
  newReceptor(data);
  ASSERT_EQ(negotiateFor(receptor, 1, 1, c.pixelType), kOk);
  ImageDescription description = describe(c.width, c.height, c.pixelType);
  EXPECT_EQ(receptor->table->begin(receptor, &description), kErrFailed);
  EXPECT_TRUE(data->bytes.empty());
  EXPECT_EQ(host.accounts().memoryBlocks, 0);
  uint8_t row[4] = {};
  EXPECT_EQ(receptor->table->putRow(receptor, 0, row, 4), kErrFailed);
}

// 23072 square RGB: 43876 tiles make a file of 2156900796 bytes (128 pixels less on a side
// would fit, at 2125783149). 2^31 - 1 on a side overflows even 64-bit products taken naively.
INSTANTIATE_TEST_SUITE_P(Cases, OversizeImages,
                         ::testing::Values(OversizeCase{"PastInt32Offsets", 23072, 23072, kPixelRgb},
                                           OversizeCase{"TallStrip", 128, 1 << 24, kPixelCmyk},
                                           OversizeCase{"WideStrip", INT32_MAX, 1, kPixelRgba},
                                           OversizeCase{"LargestSides", INT32_MAX, INT32_MAX, kPixelRgb},
                                           OversizeCase{"ZeroWidth", 0, 5, kPixelRgb},
                                           OversizeCase{"NegativeHeight", 5, -5, kPixelRgb}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
