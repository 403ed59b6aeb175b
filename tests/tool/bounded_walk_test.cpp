// The walk behind `qdx check` and `qdx info` costs what the file holds, not
// what its header claims: huge claimed sizes over sparse files, many entries
// pointing at one record, and run-length records that overlap.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tool/qdxfile/walk.h"
#include "qdx_bytes.h"
#include "tool_runner.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The run-length record of a plane of 0x55: 129 runs of 127 and one of 1, 265 bytes.
std::vector<uint8_t> runLengthRecord() {
  std::vector<uint8_t> record = {1, 4, 1, 0, 0};  // kind 1, runCount 260
  for (int i = 0; i < 129; ++i) record.insert(record.end(), {0xFF, 0x55});
  record.insert(record.end(), {0x81, 0x55});
  return record;
}

// Makes the file `size` bytes long without writing the rest: sparse where the file system allows.
void extendTo(const std::string& path, int64_t size) {
  FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
#if defined(_WIN32)
  ASSERT_EQ(_chsize_s(_fileno(file), size), 0);
#else
  ASSERT_EQ(ftruncate(fileno(file), size), 0);
#endif
  std::fclose(file);
}

FileWalk walkFile(const std::string& path) {
  FileWalk walk;
  std::string error;
  EXPECT_TRUE(walkQdxFile(path, &walk, &error)) << error;
  return walk;
}

#if !defined(_WIN32)
int64_t statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  }
  return -1;
}

// The memory a walk of `path` adds at its peak, in a child process of its own,
// where the high-water mark starts at what the child holds when it begins.
int64_t walkPeakBytes(const std::string& path) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    int64_t before = statusKilobytes("VmRSS:");
    FileWalk walk;
    std::string error;
    bool walked = walkQdxFile(path, &walk, &error);
    int64_t added = walked ? (statusKilobytes("VmHWM:") - before) * 1024 : -1;
    ssize_t written = write(channel[1], &added, sizeof added);
    _exit(written == sizeof added ? 0 : 1);
  }
  close(channel[1]);
  int64_t added = -1;
  if (read(channel[0], &added, sizeof added) != sizeof added) added = -1;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return added;
}
#endif

constexpr int64_t kGiB = int64_t(1) << 30;
constexpr int64_t kMiB = int64_t(1) << 20;

// 2147483647 x 2147483647 over a sparse 64 GiB file: a directory no int32
// offset reaches, refused without reading a single entry.
TEST(BoundedWalkTest, SparseFileClaimingAHugeSizeIsRefusedUnread) {
  std::string path = testFolder() + "/huge.qdx";
  writeBytes(path, qdxHeader(0x7FFFFFFF, 0x7FFFFFFF, 3, 0));
  extendTo(path, 64 * kGiB);
  FileWalk walk = walkFile(path);
  EXPECT_EQ(64 * kGiB, walk.fileBytes);
  EXPECT_EQ(0, walk.entriesRead);
  EXPECT_EQ(2, walk.problemCount);  // the directory, and a row of tiles too wide to count
  EXPECT_NE(std::string::npos, walk.refused.find("beyond the 2147483647 bytes that QDX offsets reach")) << walk.refused;
  ToolRun check = runTool("check " + path);
  EXPECT_EQ(1, check.status);
  EXPECT_NE(std::string::npos, check.out.find("22: the header's 2147483647 x 2147483647 image")) << check.out;
  ToolRun info = runTool("info " + path);
  EXPECT_EQ(1, info.status);
  EXPECT_NE(std::string::npos, info.err.find("is not a QDX file")) << info.err;
}

// 460800 x 460800 implies a directory of 17279143 entries, 66 MiB of them,
// over a sparse 3 GiB file: every entry is read and judged, a chunk at a time.
TEST(BoundedWalkTest, LongDirectoryOverASparseFileIsReadInChunks) {
  std::string path = testFolder() + "/sparse.qdx";
  writeBytes(path, qdxHeader(460800, 460800, 3, 0));
  extendTo(path, 3 * kGiB);
  FileWalk walk = walkFile(path);
  EXPECT_EQ(17279143, walk.totalTiles);
  EXPECT_EQ(walk.totalTiles, walk.entriesRead);
  // Every entry points at 0, into the header (a warning each), where the record is the kind 'P', judged once.
  EXPECT_EQ(walk.totalTiles + 1, walk.problemCount);
  EXPECT_EQ(walk.totalTiles, walk.warningCount);
  EXPECT_EQ(kMaxProblemsKept, walk.problems.size());
  EXPECT_EQ(1, walk.recordsWalked);
#if !defined(_WIN32)
  int64_t peak = walkPeakBytes(path);
  EXPECT_GE(peak, 0);
  EXPECT_LT(peak, 16 * kMiB) << "the directory alone is " << 4 * walk.totalTiles << " bytes";
#endif
}

// 256000 x 128 has 2000 + 1000 + 500 + 250 + 125 + 63 + 32 = 3970 tiles; every
// entry points at one group of three run-length records.
std::vector<uint8_t> manyEntriesOneGroup(const std::vector<uint8_t>& record) {
  std::vector<uint8_t> f = qdxHeader(256000, 128, 3, 0);
  int64_t group = 512 + 4 * 3970;
  for (int i = 0; i < 3970; ++i) f.insert(f.end(), {0, 0, 0, 0});
  for (int i = 0; i < 3970; ++i) put32(&f, 512 + 4 * i, static_cast<int32_t>(group));
  for (int channel = 0; channel < 3; ++channel) f.insert(f.end(), record.begin(), record.end());
  return f;
}

TEST(BoundedWalkTest, ARecordManyEntriesShareIsWalkedAndReportedOnce) {
  std::string folder = testFolder();
  writeBytes(folder + "/shared.qdx", manyEntriesOneGroup(runLengthRecord()));
  FileWalk walk = walkFile(folder + "/shared.qdx");
  EXPECT_EQ(0, walk.problemCount) << walk.problems[0].text;
  EXPECT_EQ(3970, walk.groupsWalked);
  EXPECT_EQ(3, walk.recordsWalked);
  EXPECT_EQ(3, walk.kinds.runLength);
  EXPECT_EQ(3 * 260, walk.runBytesRead);
  ToolRun check = runTool("check " + folder + "/shared.qdx");
  EXPECT_EQ(0, check.status) << check.out;
  EXPECT_NE(std::string::npos, check.out.find("sound (3970 tiles, 3 records)")) << check.out;

  std::vector<uint8_t> shortRuns = runLengthRecord();
  shortRuns.resize(shortRuns.size() - 2);  // 129 runs: 16383 bytes
  put32(&shortRuns, 1, 258);
  writeBytes(folder + "/shared_bad.qdx", manyEntriesOneGroup(shortRuns));
  // Runs that leave the plane short are read all the same (the rest is 0): a warning for each record.
  walk = walkFile(folder + "/shared_bad.qdx");
  EXPECT_EQ(3, walk.problemCount);
  EXPECT_EQ(3, walk.warningCount);
  EXPECT_EQ(3, walk.recordsWalked);
  EXPECT_EQ(3970, walk.groupsWalked);
  check = runTool("check " + folder + "/shared_bad.qdx");
  EXPECT_EQ(0, check.status) << check.out;
  EXPECT_NE(std::string::npos, check.out.find("3 problem(s): 0 error(s), 3 warning(s)")) << check.out;
  EXPECT_EQ(1, runTool("check --strict " + folder + "/shared_bad.qdx").status);
}

// A 6-byte unit that is, as the run data of one record, a run of no bytes
// (80 01), two empty literals (00 00) and a literal of one byte (01 00); its
// second byte also starts a record of its own whose runCount is 65536. So
// every unit starts a record that walks 64 KiB of the units after it.
TEST(BoundedWalkTest, OverlappingRunLengthRecordsStopAtTwiceTheFile) {
  const int units = 16384;  // walked in full, the records would read 1 GiB of run data
  std::vector<uint8_t> f = qdxHeader(128 * units, 128, 1, 2);
  int64_t tiles = units + units / 2 + units / 4 + units / 8 + units / 16 + units / 32 + units / 64;
  int64_t unitsAt = 512 + 4 * tiles;
  f.resize(static_cast<size_t>(unitsAt), 0);
  for (int64_t i = 0; i < tiles; ++i) put32(&f, static_cast<size_t>(512 + 4 * i), static_cast<int32_t>(unitsAt + 6 * (i % units) + 1));
  for (int i = 0; i < units + 65536 / 6 + 1; ++i) f.insert(f.end(), {0x80, 0x01, 0x00, 0x00, 0x01, 0x00});
  std::string path = testFolder() + "/overlapping.qdx";
  writeBytes(path, f);
  FileWalk walk = walkFile(path);
  EXPECT_LE(walk.runBytesRead, 2 * walk.fileBytes + 16 * kMiB);
  EXPECT_GT(walk.runBytesRead, 16 * kMiB);
  bool stopped = false;
  for (const FileProblem& problem : walk.problems) stopped |= problem.text.find("overlap so much") != std::string::npos;
  EXPECT_TRUE(stopped);
}

}  // namespace
