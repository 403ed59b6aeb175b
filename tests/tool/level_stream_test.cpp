// The import's receptor hands every row on as it arrives and holds no level:
// driven through its table as the plug-in drives it.
#include <gtest/gtest.h>

#include <vector>

#include "abi/records.h"
#include "tool/session/level_receptor.h"

namespace {

// Keeps what it is given, and can refuse a row.
class RecordingSink : public LevelSink {
 public:
  // info_ has to be set before a row comes, since putRow works out the row's length from its width
  // and layout.
  bool begin(const ImageInfo& info, std::string*) override {
    info_ = info;
    calls_.push_back("begin");
    return true;
  }
  bool putRow(int32_t row, const uint8_t* data, std::string* error) override {
    // A refused row is neither stored nor logged, so calls_ lists just what was accepted.
    if (row == refuseRow_) {
      *error = "disk full";
      return false;
    }
    // The row is copied because the caller may reuse its buffer, as the huge-level test does.
    rows_.emplace_back(data, data + size_t(info_.width) * layoutBytes(info_.layout));
    calls_.push_back("row " + std::to_string(row));
    return true;
  }
  bool end(std::string*) override {
    calls_.push_back("end");
    return true;
  }

  ImageInfo info_;
  // -1 refuses nothing, as rows count from 0.
  int32_t refuseRow_ = -1;
  std::vector<std::vector<uint8_t>> rows_;
  std::vector<std::string> calls_;
};

ImageDescription describe(int32_t width, int32_t height, int32_t pixelType) {
  ImageDescription description = {};
  description.width = width;
  description.height = height;
  description.pixelType = pixelType;
  description.firstResolution = description.secondResolution = 300;
  description.paletteCapacity = kPaletteCapacity;
  return description;
}

// One receptor with its sink and outcome, called through its function table. The sink and outcome
// are declared before the receptor because its initialiser takes their addresses. They also
// outlive its release, which runs in the destructor's body, before members are destroyed.
struct Driven {
  RecordingSink sink;
  LevelOutcome outcome;
  PixelReceptor* receptor = newLevelReceptor(LevelRequest(), &sink, &outcome, nullptr);
  ~Driven() { receptor->table->common.release(receptor); }
  Result begin(const ImageDescription& d) { return receptor->table->begin(receptor, &d); }
  // The byte count passed is the vector's own size, which lets a test send a row of the wrong
  // length.
  Result put(int32_t row, const std::vector<uint8_t>& data) {
    return receptor->table->putRow(receptor, row, data.data(), static_cast<int32_t>(data.size()));
  }
  Result end() { return receptor->table->end(receptor); }
};

// A level of 8 GB: the receptor sizes nothing by it, and each row reaches the
// sink before the next is sent.
TEST(LevelReceptorTest, RowsOfAHugeLevelReachTheSinkOneByOne) {
  Driven driven;
  const int32_t width = 50000, height = 40000;
  ASSERT_EQ(kOk, driven.begin(describe(width, height, kPixelRgba)));
  EXPECT_EQ(width, driven.sink.info_.width);
  EXPECT_EQ(height, driven.sink.info_.height);
  EXPECT_EQ(Layout::Rgba, driven.sink.info_.layout);
  EXPECT_EQ(300, driven.sink.info_.resolution);
  std::vector<uint8_t> row(size_t(width) * 4);
  for (int32_t y = 0; y < 3; ++y) {
    // A new value for each row shows up a stale or repeated one.
    std::fill(row.begin(), row.end(), static_cast<uint8_t>(10 + y));
    ASSERT_EQ(kOk, driven.put(y, row));
    ASSERT_EQ(size_t(y) + 1, driven.sink.rows_.size()) << "row " << y << " was not handed on at once";
    EXPECT_TRUE(driven.sink.rows_.back() == row);
  }
  // Three of 40000 rows came, so end fails and the sink's own end is not called.
  EXPECT_EQ(kErrFailed, driven.end()) << "a level ended short is not complete";
  EXPECT_EQ((std::vector<std::string>{"begin", "row 0", "row 1", "row 2"}), driven.sink.calls_);
}

TEST(LevelReceptorTest, GreyIndicesBecomeThePalettesGreyAndThePlugInsRowIsLeftAlone) {
  Driven driven;
  ImageDescription description = describe(4, 1, kPixelIndexAlpha);
  description.paletteCount = kPaletteCapacity;
  for (int32_t i = 0; i < kPaletteCapacity; ++i) {  // an inverted ramp, so that index and grey differ
    // Times 257 widens 8 bits to 16: entry 10 holds 245 x 257 = 62965, and index 10 in the row
    // below comes out as 245. The alpha bytes 1 to 4 pass unchanged.
    uint16_t grey = static_cast<uint16_t>((255 - i) * 257);
    description.palette[i] = {0, grey, grey, grey};
  }
  ASSERT_EQ(kOk, driven.begin(description));
  EXPECT_EQ(Layout::GreyAlpha, driven.sink.info_.layout);
  const std::vector<uint8_t> sent = {0, 1, 10, 2, 200, 3, 255, 4};
  std::vector<uint8_t> row = sent;
  ASSERT_EQ(kOk, driven.put(0, row));
  EXPECT_EQ((std::vector<uint8_t>{255, 1, 245, 2, 55, 3, 0, 4}), driven.sink.rows_[0]);
  EXPECT_TRUE(row == sent);
  EXPECT_EQ(kOk, driven.end());
  EXPECT_TRUE(driven.outcome.ended);
}

TEST(LevelReceptorTest, ARefusedOrMisplacedRowStopsTheLevelWithoutEndingIt) {
  {
    Driven driven;
    driven.sink.refuseRow_ = 1;
    ASSERT_EQ(kOk, driven.begin(describe(2, 3, kPixelRgb)));
    std::vector<uint8_t> row(6, 7);
    EXPECT_EQ(kOk, driven.put(0, row));
    // The sink's own text is kept in sinkError, and the failure lasts: end fails too, without
    // reaching the sink.
    EXPECT_EQ(kErrFailed, driven.put(1, row));
    EXPECT_EQ("disk full", driven.outcome.sinkError);
    EXPECT_EQ(kErrFailed, driven.end());
    EXPECT_EQ((std::vector<std::string>{"begin", "row 0"}), driven.sink.calls_);
  }
  // At first only row 0 with 6 bytes (2 pixels x 3) fits. Row 1 skips it, 5 bytes are one short,
  // and row 3 is beyond the last index, 2. The check comes before the sink, which sees no row, and
  // the reason is left in violation.
  struct Misplaced {
    const char* name;
    int32_t row;
    size_t bytes;
  } cases[] = {{"row skipped", 1, 6}, {"row too short", 0, 5}, {"row past the end", 3, 6}};
  for (const Misplaced& c : cases) {
    Driven driven;
    ASSERT_EQ(kOk, driven.begin(describe(2, 3, kPixelRgb)));
    EXPECT_EQ(kErrFailed, driven.put(c.row, std::vector<uint8_t>(c.bytes, 1))) << c.name;
    EXPECT_FALSE(driven.outcome.violation.empty()) << c.name;
    EXPECT_TRUE(driven.sink.rows_.empty()) << c.name;
  }
}

}  // namespace
