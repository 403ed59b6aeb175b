// `qdx check` (the file walker behind it): each planted fault is found at its
// offset, and every file the writer makes is sound.
#include <gtest/gtest.h>

#include "qdx/little_endian.h"
#include "image_writing.h"
#include "qdx_bytes.h"
#include "tool/qdxfile/walk.h"
#include "tool_runner.h"

namespace {

// Plants one or more faults in a small sound file and checks that the walker reports each at the
// right offset, first through walkQdxFile and then through the check command. The sound file is
// 522 bytes long: a 512-byte header, one directory entry at 512, and three solid records of two
// bytes at 516, 518 and 520, one for each channel. The tests' offsets all follow from this layout.
// walkBytes writes the changed bytes to disk and walks them, and expectOneProblem adds the check
// for a single finding.
std::vector<uint8_t> soundFile() { return soundQdxFile(); }

// Channel 1's record (at 518) replaced by a run-length record with these runs.
std::vector<uint8_t> withRuns(int32_t runCount, const std::vector<uint8_t>& runs) {
  // runCount, the number of bytes of run data, is passed apart from `runs` so that a test can make
  // the two disagree. Channel 2's record moves back by the change in length, but the directory
  // needs no update, as its one entry points at the group's start.
  std::vector<uint8_t> f = soundFile();
  std::vector<uint8_t> record = {1, 0, 0, 0, 0};  // kind 1, then runCount
  writeInt32(record.data() + 1, runCount);
  record.insert(record.end(), runs.begin(), runs.end());
  f.erase(f.begin() + 518, f.begin() + 520);
  f.insert(f.begin() + 518, record.begin(), record.end());
  return f;
}

// The walk must return true for damaged files too: faults arrive in `walk`, not as a failed call.
FileWalk walkBytes(const std::vector<uint8_t>& bytes) {
  std::string path = testFolder() + "/file.qdx";
  writeBytes(path, bytes);
  FileWalk walk;
  std::string error;
  EXPECT_TRUE(walkQdxFile(path, &walk, &error)) << error;
  return walk;
}

// The one problem the walk must find: where, and a phrase of its text.
void expectOneProblem(const std::vector<uint8_t>& bytes, int64_t offset, const std::string& phrase) {
  FileWalk walk = walkBytes(bytes);
  // An ASSERT, so that problems[0] isn't touched when the list is empty.
  ASSERT_EQ(1, walk.problemCount);
  EXPECT_EQ(offset, walk.problems[0].offset) << walk.problems[0].text;
  EXPECT_NE(std::string::npos, walk.problems[0].text.find(phrase)) << walk.problems[0].text;
}

TEST(CheckTest, SoundFixtureHasNoProblems) {
  FileWalk walk = walkBytes(soundFile());
  EXPECT_EQ(0, walk.problemCount);
  EXPECT_EQ(1, walk.groupsWalked);
  EXPECT_EQ(3, walk.kinds.solid);
}

TEST(CheckTest, TruncatedHeader) {
  std::vector<uint8_t> f = soundFile();
  f.resize(100);
  expectOneProblem(f, 0, "shorter than the 512-byte header");
}

TEST(CheckTest, TruncatedDirectory) {
  std::vector<uint8_t> f = soundFile();
  // Two of the entry's four bytes are left, and the problem is placed where the file ends.
  f.resize(514);
  expectOneProblem(f, 514, "ends inside the tile directory");
}

TEST(CheckTest, TruncatedLastRecord) {
  std::vector<uint8_t> f = soundFile();
  // Channel 2's solid record at 520 keeps its kind but loses its value.
  f.resize(521);
  expectOneProblem(f, 520, "needs 2 bytes, but the file ends after 1");
}

TEST(CheckTest, DirectoryEntryPastTheEnd) {
  std::vector<uint8_t> f = soundFile();
  // The problem is placed at the entry itself, 512, not at the offset it holds. No second problem
  // may follow for the group that can't be reached.
  put32(&f, 512, 9999);
  expectOneProblem(f, 512, "points at 9999");
}

// The group is read where the entry points, as the plug-in reads it: here a raw
// record (the header's zeros) that the file is too short for.
TEST(CheckTest, DirectoryEntryIntoTheHeader) {
  std::vector<uint8_t> f = soundFile();
  put32(&f, 512, 100);
  FileWalk walk = walkBytes(f);
  // The entry earns only a warning, because the group is still read from there. The error is the
  // raw record at 100, which needs 16385 bytes where 422 are left.
  ASSERT_EQ(2, walk.problemCount);
  EXPECT_TRUE(walk.problems[0].warning);
  EXPECT_NE(std::string::npos, walk.problems[0].text.find("points at 100, inside the header")) << walk.problems[0].text;
  EXPECT_FALSE(walk.problems[1].warning);
  EXPECT_NE(std::string::npos, walk.problems[1].text.find("needs 16385 bytes")) << walk.problems[1].text;
}

TEST(CheckTest, NegativeResolution) {
  std::vector<uint8_t> f = soundFile();
  put32(&f, 34, -2147000000);  // what 2.15 million ppi became when it wrapped
  expectOneProblem(f, 34, "resolution is -2147000000, below 0");
}

// Channel 1's kind is spoilt, and exactly one problem may come of it: nothing behind the unknown
// record may be reported as well.
TEST(CheckTest, UnknownRecordKind) {
  std::vector<uint8_t> f = soundFile();
  f[518] = 7;
  expectOneProblem(f, 518, "has kind 7");
}

TEST(CheckTest, RunsMakeTooFewBytes) {
  // One run of 127 zeros. Too short a plane belongs to the record as a whole, so the offset is the
  // record's start.
  expectOneProblem(withRuns(2, {0xFF, 0x00}), 518, "make only 127 of the plane's 16384 bytes");
}

TEST(CheckTest, RunsOverflowThePlane) {
  std::vector<uint8_t> runs;
  for (int i = 0; i < 130; ++i) runs.insert(runs.end(), {0xFF, 0x00});  // 130 x 127 = 16510 bytes
  // The first 129 runs make 16383 bytes, so the 130th is the one that overflows. Its offset is
  // 518, plus 5 for kind and run count, plus 129 runs of two bytes, 781.
  expectOneProblem(withRuns(260, runs), 518 + 5 + 2 * 129, "more than the plane's 16384 bytes");
}

TEST(CheckTest, RunNeedsBytesBeyondItsData) {
  // A literal of 5 with only 1 byte in the run data lacks 4. Channel 2's record follows in the
  // file, but its bytes don't count for the run.
  expectOneProblem(withRuns(2, {0x05, 0x01}), 518 + 5, "needs 4 bytes beyond its run data");
}

// The offset is that of the count field, one byte after the record's kind.
TEST(CheckTest, NegativeRunCount) { expectOneProblem(withRuns(-3, {}), 519, "negative run count"); }

TEST(CheckTest, SoundRunLengthRecordPasses) {
  std::vector<uint8_t> runs;
  for (int i = 0; i < 129; ++i) runs.insert(runs.end(), {0xFF, 0x55});
  runs.insert(runs.end(), {0x81, 0x55});  // 129 x 127 + 1 = 16384
  FileWalk walk = walkBytes(withRuns(260, runs));
  EXPECT_EQ(0, walk.problemCount) << walk.problems[0].text;
  EXPECT_EQ(1, walk.kinds.runLength);
}

// A bad field doesn't end the walk: all three are found, in the order of their offsets.
TEST(CheckTest, HeaderFieldsOutOfRange) {
  std::vector<uint8_t> f = soundFile();
  put32(&f, 18, 99);  // version
  put32(&f, 30, 2);   // resolutionUnit
  put32(&f, 42, 5);   // colorMode
  FileWalk walk = walkBytes(f);
  ASSERT_EQ(3, walk.problemCount);
  EXPECT_EQ(18, walk.problems[0].offset);
  EXPECT_EQ(30, walk.problems[1].offset);
  EXPECT_EQ(42, walk.problems[2].offset);
}

// The wrong version must not keep the records from being walked, so channel 2's spoilt kind at 520
// is listed too. Each line starts with the problem's offset.
TEST(CheckTest, CommandListsEveryProblemWithItsOffsetAndExitsOne) {
  std::string folder = testFolder();
  std::vector<uint8_t> f = soundFile();
  put32(&f, 18, 99);
  f[520] = 0xFF;
  writeBytes(folder + "/bad.qdx", f);
  writeBytes(folder + "/good.qdx", soundFile());

  ToolRun bad = runTool("check " + folder + "/bad.qdx");
  EXPECT_EQ(1, bad.status);
  EXPECT_NE(std::string::npos, bad.out.find("18: version is 99, not 100")) << bad.out;
  EXPECT_NE(std::string::npos, bad.out.find("520: the record of channel 2 of tile (column 0, row 0) of level 0 has kind 255"))
      << bad.out;
  EXPECT_NE(std::string::npos, bad.out.find("2 problem(s)")) << bad.out;
  ToolRun good = runTool("check " + folder + "/good.qdx");
  EXPECT_EQ(0, good.status) << good.out;
}

TEST(CheckTest, EveryFileTheWriterMakesIsSound) {
  std::string folder = testFolder();
  // The sizes sit around the tile side of 128: 129 x 1 needs a second tile for one column, 128 x
  // 128 fills one exactly, and 257 x 130 takes 3 x 2 at level 0.
  struct Size {
    int32_t width, height;
    Layout layout;
  } sizes[] = {{1, 1, Layout::Rgb}, {129, 1, Layout::Rgb}, {200, 1, Layout::Rgba}, {128, 128, Layout::Cmyk},
               {257, 130, Layout::Rgba}};
  for (const Size& s : sizes) {
    std::string error;
    ASSERT_TRUE(writeThroughWriter(folder + "/in.pam", sampleRaster(s.width, s.height, s.layout), &error)) << error;
    ASSERT_EQ(0, runTool("export " + folder + "/in.pam " + folder + "/out.qdx").status);
    ToolRun check = runTool("check " + folder + "/out.qdx");
    EXPECT_EQ(0, check.status) << s.width << "x" << s.height << ": " << check.out;
    FileWalk walk;
    ASSERT_TRUE(walkQdxFile(folder + "/out.qdx", &walk, &error)) << error;
    EXPECT_EQ(walk.totalTiles, walk.groupsWalked);
    // The last group ends where the file ends, so the writer leaves no stray bytes behind it.
    EXPECT_EQ(walk.fileBytes, walk.highestGroupEnd);
  }
}

}  // namespace
