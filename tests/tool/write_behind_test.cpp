// Rows written behind the import: every row reaches the sink once, in order
// and intact, on another thread; the sink's refusal comes back to the import;
// an import given up leaves no writer behind.
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "image_writing.h"
#include "tool/session/write_behind.h"

namespace {

class RecordingSink : public LevelSink {
 public:
  bool begin(const ImageInfo& info, std::string* error) override {
    info_ = info;
    beginThread_ = std::this_thread::get_id();
    if (refuseBegin_) *error = "no room";
    return !refuseBegin_;
  }
  bool putRow(int32_t row, const uint8_t* data, std::string* error) override {
    rowThread_ = std::this_thread::get_id();
    if (row == refuseRow_) {
      *error = "disk full";
      return false;
    }
    numbers_.push_back(row);
    rows_.emplace_back(data, data + size_t(info_.width) * layoutBytes(info_.layout));
    return true;
  }
  bool end(std::string*) override {
    endThread_ = std::this_thread::get_id();
    ++ends_;
    return true;
  }
  int32_t rowsGathered() const override { return gathered_; }

  ImageInfo info_;
  int32_t gathered_ = 1;
  bool refuseBegin_ = false;
  int32_t refuseRow_ = -1;
  std::vector<int32_t> numbers_;
  std::vector<std::vector<uint8_t>> rows_;
  int ends_ = 0;
  std::thread::id beginThread_, rowThread_, endThread_;
};

std::vector<uint8_t> rowOf(int32_t width, int32_t y) {
  std::vector<uint8_t> row(size_t(width) * 3);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + size_t(y) * 13);
  return row;
}

// Rows of 300 KB fill a block with three, so 40 rows pass through the three
// blocks many times, the last one part full; rows of 1.5 MB take a block
// each; 40 rows of 21 bytes share one. A sink that gathers bands of 16 rows
// has blocks beyond the three.
TEST(WriteBehindTest, EveryRowReachesTheSinkInOrderOnTheWritersThread) {
  for (auto [width, gathered] : {std::pair{100000, 1}, {500000, 1}, {7, 1}, {100000, 16}, {500000, 16}}) {
    RecordingSink sink;
    sink.gathered_ = gathered;
    const int32_t height = 40;
    {
      WriteBehind behind(&sink);
      std::string error;
      ASSERT_TRUE(behind.begin(imageInfo(width, height, Layout::Rgb), &error));
      for (int32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row = rowOf(width, y);
        ASSERT_TRUE(behind.putRow(y, row.data(), &error)) << error;
        std::fill(row.begin(), row.end(), 0);  // the plug-in's buffer is used again at once
      }
      ASSERT_TRUE(behind.end(&error)) << error;
      EXPECT_EQ(1, sink.ends_);
      ASSERT_EQ(size_t(height), sink.rows_.size()) << "width " << width;
    }
    for (int32_t y = 0; y < height; ++y) {
      EXPECT_EQ(y, sink.numbers_[size_t(y)]);
      EXPECT_TRUE(sink.rows_[size_t(y)] == rowOf(width, y)) << "width " << width << ", row " << y;
    }
    EXPECT_EQ(std::this_thread::get_id(), sink.beginThread_);
    EXPECT_EQ(std::this_thread::get_id(), sink.endThread_);
    EXPECT_NE(std::this_thread::get_id(), sink.rowThread_);
  }
}

TEST(WriteBehindTest, ARefusedRowStopsTheWritingAndItsErrorComesBack) {
  RecordingSink sink;
  sink.refuseRow_ = 5;
  const int32_t width = 100000, height = 400;
  WriteBehind behind(&sink);
  std::string error;
  ASSERT_TRUE(behind.begin(imageInfo(width, height, Layout::Rgb), &error));
  std::vector<uint8_t> row = rowOf(width, 0);
  int32_t y = 0;
  while (y < height && behind.putRow(y, row.data(), &error)) ++y;
  EXPECT_LT(y, height) << "the refusal never reached the rows";
  EXPECT_EQ("disk full", error);
  error.clear();
  EXPECT_FALSE(behind.end(&error));
  EXPECT_EQ("disk full", error);
  EXPECT_EQ(0, sink.ends_);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4}), sink.numbers_);
}

TEST(WriteBehindTest, AnImageGivenUpOrRefusedAtItsBeginIsNeverEnded) {
  RecordingSink sink;
  {
    WriteBehind behind(&sink);
    std::string error;
    ASSERT_TRUE(behind.begin(imageInfo(100000, 400, Layout::Rgb), &error));
    std::vector<uint8_t> row = rowOf(100000, 0);
    for (int32_t y = 0; y < 100; ++y) ASSERT_TRUE(behind.putRow(y, row.data(), &error));
  }  // the import failed: the writer stops, and the sink is not ended
  EXPECT_EQ(0, sink.ends_);
  EXPECT_LE(sink.rows_.size(), size_t(100));

  RecordingSink refusing;
  refusing.refuseBegin_ = true;
  WriteBehind behind(&refusing);
  std::string error;
  EXPECT_FALSE(behind.begin(imageInfo(10, 10, Layout::Rgb), &error));
  EXPECT_EQ("no room", error);
}

}  // namespace
