// PositionedFile: reads at 64-bit offsets from several threads, and refuses
// what has no offsets to read at.
#include "tool/qdxfile/positioned_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tool_runner.h"

namespace {

// Extends a file to `size` bytes without writing them: sparse where the file system allows.
void extendTo(const std::string& path, int64_t size) {
  // Mode r+ needs an existing file and keeps its bytes, where w+ would empty it before it grows.
  FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
#if defined(_WIN32)
  ASSERT_EQ(_chsize_s(_fileno(file), size), 0);
#else
  ASSERT_EQ(ftruncate(fileno(file), size), 0);
#endif
  std::fclose(file);
}

TEST(PositionedFile, ReadsAtOffsetsBeyondFourGibibytes) {
  std::string path = testFolder() + "/big";
  writeBytes(path, {1, 2, 3});
  // Past 32 bits on purpose: cut to 32 bits, this offset becomes 1 GiB + 7, which lies in the
  // unwritten stretch and reads as zeros instead of "end".
  const int64_t far = (int64_t(5) << 30) + 7;
  extendTo(path, far);
  FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(
#if defined(_WIN32)
      _fseeki64(file, far, SEEK_SET),
#else
      fseeko(file, far, SEEK_SET),
#endif
      0);
  // Three bytes go out without a terminating zero, hence the size of far + 3. The text may sit in
  // the stream's buffer until fclose, so the close must come before the open below.
  std::fputs("end", file);
  std::fclose(file);

  PositionedFile positioned;
  std::string error;
  ASSERT_TRUE(positioned.open(path, &error)) << error;
  EXPECT_EQ(positioned.size(), far + 3);
  char tail[3];
  ASSERT_TRUE(positioned.readAt(far, tail, 3, &error)) << error;
  EXPECT_EQ(std::string(tail, 3), "end");
  uint8_t head[3];
  ASSERT_TRUE(positioned.readAt(0, head, 3, &error)) << error;
  EXPECT_EQ(std::vector<uint8_t>(head, head + 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(PositionedFile, ReadsPastTheEndAreErrorsThatSayWhere) {
  std::string path = testFolder() + "/ten";
  writeBytes(path, std::vector<uint8_t>(10, 0x5A));
  PositionedFile file;
  std::string error;
  ASSERT_TRUE(file.open(path, &error)) << error;
  uint8_t buffer[16];
  // The file holds offsets 0 to 9. Reading nothing at 10 succeeds, but at 11 it fails, since the
  // start is already past the end. {9, 2} would end at 11, and INT64_MAX + 1 would overflow a
  // plain sum of offset and count.
  struct Case {
    int64_t offset;
    size_t count;
    bool reads;
  } cases[] = {{0, 10, true}, {10, 0, true}, {9, 2, false}, {11, 0, false}, {-1, 1, false}, {INT64_MAX, 1, false}};
  for (const Case& c : cases) {
    // Without this, the message of an earlier refusal could satisfy the search for a later case.
    error.clear();
    EXPECT_EQ(file.readAt(c.offset, buffer, c.count, &error), c.reads) << c.offset << " " << c.count;
    if (!c.reads) {
      EXPECT_NE(error.find("the file ends at 10"), std::string::npos) << error;
    }
  }
}

TEST(PositionedFile, ThreadsReadTheirOwnOffsetsAtOnce) {
  std::string path = testFolder() + "/counting";
  std::vector<uint8_t> bytes(1 << 16);
  // i * 7 alone repeats every 256 bytes; i / 256 raises each following block by one, so a read
  // that is off by one block shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  writeBytes(path, bytes);
  PositionedFile file;
  std::string error;
  ASSERT_TRUE(file.open(path, &error)) << error;
  // One counter per thread, sized before the threads start: they write to separate elements and
  // need no lock.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      uint8_t chunk[251];
      std::string threadError;
      for (int round = 0; round < 400; ++round) {
        // The remainder is at most 65284, so a chunk of 251 bytes ends by 65535, inside the 65536
        // of the file.
        int64_t at = (int64_t(round) * 997 + t * 4099) % int64_t(bytes.size() - sizeof chunk);
        if (!file.readAt(at, chunk, sizeof chunk, &threadError) ||
            !std::equal(chunk, chunk + sizeof chunk, bytes.begin() + at)) {
          ++mismatches[t];
        }
      }
    });
  }
  // The counters may be read after the joins, which also keep the captured locals alive long
  // enough.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(PositionedFile, RefusesWhatIsNotARegularFile) {
  std::string folder = testFolder();
  struct Case {
    std::string path;
    std::string phrase;
  } cases[] = {
      {folder, "is a directory"},
      {folder + "/missing", "cannot open"},
#if defined(_WIN32)
      {"NUL", "is a device"},
#else
      {"/dev/zero", "is a device"},
      {folder + "/fifo", "is a FIFO"},
#endif
  };
#if !defined(_WIN32)
  // The table above holds just the path, so the FIFO can be made here, before the loop opens it.
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);  // no writer: opening it must not wait for one
#endif
  for (const Case& c : cases) {
    PositionedFile file;
    std::string error;
    EXPECT_FALSE(file.open(c.path, &error)) << c.path;
    EXPECT_FALSE(file.isOpen());
    EXPECT_NE(error.find(c.phrase), std::string::npos) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
}

}  // namespace
