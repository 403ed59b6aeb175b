// qdx export's rows flow: each is read as the plug-in's receptor takes it, and
// a row that cannot be read ends the export with the reader's message.
#include <gtest/gtest.h>

#include <vector>

#include "tool/cli/command_line.h"
#include "tool/session/image_export.h"
#include "tool_runner.h"

namespace {

using refhost::HostOp;

// Rows of a gradient; notes how many stream writes the plug-in had made when
// each row was asked for, and fails at `failAt` (-1: never).
class WatchedReader : public ImageReader {
 public:
  WatchedReader(refhost::Host& host, int32_t width, int32_t height, int32_t failAt) : host_(host), failAt_(failAt) {
    info_.width = width;
    info_.height = height;
    info_.layout = Layout::Rgb;
  }

  bool readRow(uint8_t* row, std::string* error) override {
    int32_t y = static_cast<int32_t>(writesAtRow.size());
    writesAtRow.push_back(host_.faults().count(HostOp::StreamWrite));
    if (y == failAt_) {
      *error = "row " + std::to_string(y) + " is unreadable";
      return false;
    }
    for (int32_t x = 0; x < info_.width * 3; ++x) row[x] = static_cast<uint8_t>(x + y);
    return true;
  }

  std::vector<int> writesAtRow;

 private:
  refhost::Host& host_;
  int32_t failAt_;
};

// The session keeps its instance; everything the export took is back.
void expectExportGaveEverythingBack(const refhost::Host& host) {
  const refhost::Accounts& accounts = host.accounts();
  EXPECT_EQ(0, accounts.liveObjects);
  EXPECT_EQ(0, accounts.memoryBlocks);
  EXPECT_EQ(0, accounts.locks);
  EXPECT_EQ(0, accounts.openStreams);
  EXPECT_EQ(0, accounts.usageFaults);
}

TEST(ExportStreamTest, NoMoreThanABandIsReadAheadOfWhatThePlugInHasWritten) {
  PluginSession session;
  std::string error;
  ASSERT_TRUE(session.open("", maxMemoryBytes(Arguments()), &error)) << error;
  WatchedReader reader(session.host(), 300, 400, -1);
  Progress progress("test", true);
  std::string path = testFolder() + "/rows.qdx";
  ASSERT_TRUE(exportImage(session, reader, Layout::Rgb, 0, 72, path, &progress, &error)) << error;
  ASSERT_EQ(400u, reader.writesAtRow.size());
  EXPECT_GT(reader.writesAtRow[0], 0) << "the header is written before the first row is read";
  // Rows 0 to 127 make band 0, which the plug-in writes once it has row 127:
  // row 128 may be read only after that.
  for (int32_t band = 1; band * 128 < 400; ++band) {
    EXPECT_GT(reader.writesAtRow[size_t(band) * 128], reader.writesAtRow[size_t(band) * 128 - 1]) << "band " << band;
  }
  expectExportGaveEverythingBack(session.host());
}

TEST(ExportStreamTest, AnUnreadableRowEndsTheExportWithTheReadersMessage) {
  PluginSession session;
  std::string error;
  ASSERT_TRUE(session.open("", maxMemoryBytes(Arguments()), &error)) << error;
  WatchedReader reader(session.host(), 140, 300, 150);
  Progress progress("test", true);
  std::string path = testFolder() + "/rows.qdx";
  EXPECT_FALSE(exportImage(session, reader, Layout::Rgb, 0, 72, path, &progress, &error));
  EXPECT_EQ("row 150 is unreadable", error);
  EXPECT_EQ(151u, reader.writesAtRow.size()) << "no row is asked for after the failure";
  expectExportGaveEverythingBack(session.host());
}

}  // namespace
