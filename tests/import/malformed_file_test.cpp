// Malformed files: each gives a code and never a crash (the sanitizers watch
// every read and write), with begin and end paired once begun.
#include <cstring>
#include <vector>

#include "host/stream.h"
#include "import/import_harness.h"
#include "import/qdx_reader.h"
#include "qdx/tile_record.h"

namespace {

using fixture::Form;
using Calls = std::vector<std::string>;

// 20 x 10 RGB, one tile at level 0 whose records are raw, run-length and solid.
fixture::Recipe mixedRecipe() {
  fixture::Recipe recipe;
  recipe.width = 20;
  recipe.height = 10;
  recipe.sample = [](int32_t level, int32_t x, int32_t y, int32_t channel) {
    // Channel 2 is constant within a level because its record is solid, and the fixture throws for
    // a solid record over a varying plane.
    return channel == 2 ? uint8_t(200 + level) : patternSample(level, x, y, channel);
  };
  recipe.form = [](int32_t, int32_t, int32_t, int32_t channel) {
    return channel == 0 ? Form::Raw : channel == 1 ? Form::RunLength : Form::Solid;
  };
  return recipe;
}

// No putRow appears: the damage lies in the first band, which must load whole before any of its
// rows is delivered.
const Calls kBegunAndEnded = {"negotiate", "begin", "end"};

class MalformedFileTest : public PluginImportTest {
 protected:
  // The members below are initialised in this order and each uses earlier ones, so they can't be
  // rearranged.
  fixture::Recipe recipe = mixedRecipe();
  std::vector<uint8_t> file = fixture::build(recipe);
  // Read from the directory entry for level 0, column 0, row 0.
  size_t group = static_cast<size_t>(fixture::groupOffset(recipe, file, 0, 0, 0));
  // A raw record is one kind byte and 128 x 128 = 16384 samples, 16385 bytes in all.
  size_t runLength = group + 16385;  // channel 1's record
  size_t runCount = static_cast<size_t>(fixture::get32(file, runLength + 1));
  // The 5 bytes are the kind byte and the 32-bit runCount that stand before the run data.
  size_t solid = runLength + 5 + runCount;  // channel 2's record
};

// Shows that the undamaged file imports, so the failures in the other tests come from the damage
// they do.
TEST_F(MalformedFileTest, TheIntactFileReads) {
  ImportRun run = this->run(file);
  ASSERT_EQ(run.result, kOk);
  EXPECT_EQ(run.received->pixels, expectedPixels(recipe, 0, 0));
}

TEST_F(MalformedFileTest, TruncatedAtEveryInterestingPoint) {
  struct Cut {
    const char* name;
    size_t length;
    Calls calls;
  };
  // Up to 511 bytes the header is incomplete and the receptor isn't called. From 512 on the header
  // reads, so the import gets as far as begin and the missing bytes show up while the band loads.
  const Cut cuts[] = {
      {"nothing", 0, {}},
      {"inside the header", 511, {}},
      {"before the directory", 512, kBegunAndEnded},
      {"inside the first directory entry", 514, kBegunAndEnded},
      {"before the first kind byte", group, kBegunAndEnded},
      {"behind the first kind byte", group + 1, kBegunAndEnded},
      {"inside the raw payload", group + 9000, kBegunAndEnded},
      {"before the run-length kind byte", runLength, kBegunAndEnded},
      {"inside runCount", runLength + 3, kBegunAndEnded},
      {"before the run data", runLength + 5, kBegunAndEnded},
      {"inside the run data", runLength + 5 + runCount / 2, kBegunAndEnded},
      {"one byte short of the run data", solid - 1, kBegunAndEnded},
      {"before the solid kind byte", solid, kBegunAndEnded},
      {"before the solid value", solid + 1, kBegunAndEnded},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    ImportRun run = this->run(std::vector<uint8_t>(file.begin(), file.begin() + cut.length));
    // A read that comes up short gives kErrOutOfMemory wherever it happens; kErrBadFormat is for
    // bytes that are there but wrong.
    EXPECT_EQ(run.result, kErrOutOfMemory);
    EXPECT_EQ(run.received->calls, cut.calls);
  }
  // One byte more, and level 0 is whole: later levels' groups are never read.
  ImportRun whole = this->run(std::vector<uint8_t>(file.begin(), file.begin() + solid + 2));
  EXPECT_EQ(whole.result, kOk);
}

TEST_F(MalformedFileTest, BadRecordKinds) {
  // Kinds 0, 1 and 2 exist, so 3 is the first unknown one. 0x80 and 0xFF would be negative if the
  // byte were taken as signed.
  for (uint8_t kind : {uint8_t(3), uint8_t(0x80), uint8_t(0xFF)}) {
    std::vector<uint8_t> bad = file;
    // The bad byte is in the third record, so two planes have already decoded when the band is
    // refused.
    bad[solid] = kind;
    ImportRun run = this->run(bad);
    EXPECT_EQ(run.result, kErrBadFormat) << int(kind);
    EXPECT_EQ(run.received->calls, kBegunAndEnded);
  }
}

TEST_F(MalformedFileTest, BadRuns) {
  struct Case {
    const char* name;
    std::vector<uint8_t> runs;
  };
  std::vector<uint8_t> overflowing;
  // Each pair repeats the value 1 for 127 samples. 129 pairs fill 16383 of the plane's 16384
  // samples and the 130th runs past the end.
  for (int i = 0; i < 130; ++i) overflowing.insert(overflowing.end(), {0xFF, 0x01});
  // In the second case 0x85 repeats a value five times, then 0x10 announces 16 literal bytes with
  // one left. In the third, three literals are followed by 0x90, a repeat of 16 with no value byte
  // behind it.
  const Case cases[] = {
      {"runs past the plane", overflowing},
      {"literal run past the run data", {0x85, 0x01, 0x10, 0x01}},
      {"repeat run missing its value", {0x03, 0x01, 0x02, 0x03, 0x90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces channel 1's record and keeps the rest. The groups of later levels move away from
    // their directory entries, which does no harm because only level 0 is read.
    std::vector<uint8_t> bad(file.begin(), file.begin() + runLength);
    std::vector<uint8_t> record = fixture::runLengthRecordOf(c.runs);
    bad.insert(bad.end(), record.begin(), record.end());
    bad.insert(bad.end(), file.begin() + solid, file.end());
    ImportRun run = this->run(bad);
    EXPECT_EQ(run.result, kErrBadFormat);
    EXPECT_EQ(run.received->calls, kBegunAndEnded);
  }
  std::vector<uint8_t> negative = file;
  // Overwrites the count behind the kind byte, leaving the run data as it was.
  fixture::put32(negative, runLength + 1, -16);
  ImportRun run = this->run(negative);
  EXPECT_EQ(run.result, kErrBadFormat) << "negative runCount";
}

// Runs that stop short of the plane leave zeros, not the raw plane decoded just before.
TEST_F(MalformedFileTest, ShortRunsLeaveZerosNotAnEarlierPlane) {
  std::vector<uint8_t> shortRuns(file.begin(), file.begin() + runLength);
  // One repeat run of three samples, 0x83 being 0x80 + 3; the other 16381 samples of the plane
  // have no run.
  std::vector<uint8_t> record = fixture::runLengthRecordOf({0x83, 0x09});
  shortRuns.insert(shortRuns.end(), record.begin(), record.end());
  shortRuns.insert(shortRuns.end(), file.begin() + solid, file.end());
  ImportRun run = this->run(shortRuns);
  ASSERT_EQ(run.result, kOk);
  const std::vector<uint8_t>& pixels = run.received->pixels;
  // 20 x 10 is 200 pixels, and green is the second of each three bytes. The three samples written
  // are the first of row 0.
  for (int32_t i = 0; i < 200; ++i) {
    uint8_t green = pixels[3 * i + 1];
    ASSERT_EQ(green, i < 3 ? 0x09 : 0x00) << "pixel " << i;
  }
}

TEST_F(MalformedFileTest, BadDirectoryEntries) {
  struct Case {
    const char* name;
    int32_t entry;
  };
  // Offset 0 makes the reader take the first byte of the magic for a record kind, and it is none
  // of the known ones.
  const Case cases[] = {
      {"negative offset", -20},
      {"offset into the header", 0},
      {"offset behind the end", static_cast<int32_t>(file.size()) + 1000},
      {"largest offset", 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = file;
    fixture::put32(bad, 512, c.entry);
    ImportRun run = this->run(bad);
    // The code depends on where the offset lands, so only failure is required here. The negative
    // offset has its exact code checked below.
    EXPECT_NE(run.result, kOk);
    EXPECT_EQ(run.received->calls, kBegunAndEnded);
  }
  std::vector<uint8_t> negative = file;
  fixture::put32(negative, 512, -20);
  EXPECT_EQ(this->run(negative).result, kErrBadFormat);
}

// A stream that claims every position up to 2^31 - 1: its directory entry
// comes from the test, every other byte is 0, so every record is raw.
struct SparseStream {
  // Must stay the first member: fromStream turns a pointer to it back into a pointer to the whole
  // struct.
  HostStream head;
  // 64 bits, so that a read starting near 2^31 - 1 can move past it without overflow.
  int64_t position;
  uint8_t entry[4];
};

SparseStream* fromStream(HostStream* stream) { return reinterpret_cast<SparseStream*>(stream); }

Result QDX_CALL sparseQuery(HostStream*, const Guid*, void**) { return kErrNoInterface; }
int32_t QDX_CALL sparseCount(HostStream*) { return 1; }
Result QDX_CALL sparseNothing(HostStream*) { return kOk; }
Result QDX_CALL sparseOpen(HostStream*, int32_t, int32_t) { return kOk; }
// Fills the whole count and succeeds at any position, so a refusal in the test below comes from
// the reader's own check and not from the stream.
Result QDX_CALL sparseRead(HostStream* self, void* buffer, int32_t count, int32_t* countRead) {
  SparseStream* stream = fromStream(self);
  auto* out = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < count; ++i) {
    int64_t at = int64_t(stream->position) + i;
    // Bytes 512 to 515 are the first directory entry. A zero elsewhere serves both as the kind
    // byte of a raw record and as its samples.
    out[i] = at >= 512 && at < 516 ? stream->entry[at - 512] : 0;
  }
  stream->position += count;
  *countRead = count;
  return kOk;
}
Result QDX_CALL sparseWrite(HostStream*, const void*, int32_t, int32_t*) { return kErrFailed; }
Result QDX_CALL sparseGetPosition(HostStream* self, int32_t* position) {
  *position = static_cast<int32_t>(fromStream(self)->position);
  return kOk;
}
Result QDX_CALL sparseSetPosition(HostStream* self, int32_t position) {
  fromStream(self)->position = position;
  return kOk;
}
Result QDX_CALL sparseGetEnd(HostStream*, int32_t* position) {
  *position = 0x7FFFFFFF;
  return kOk;
}

const HostStreamTable kSparseTable = {
    {sparseQuery, sparseCount, sparseCount}, sparseOpen,      sparseNothing,     sparseNothing, sparseRead,
    sparseWrite,                             sparseGetPosition, sparseSetPosition, sparseGetEnd,
};

TEST_F(DirectReaderTest, RecordPositionPast2To31IsRefused) {
  SparseStream stream = {{&kSparseTable}, 0, {}};
  // The group starts one raw record short of 2^31: the second record would start past 2^31 - 1.
  const int32_t group = int32_t(0x80000000u - 16385u);
  // put32 writes into a vector, so the entry is encoded here and then copied into the stream's
  // array.
  std::vector<uint8_t> entry(4);
  fixture::put32(entry, 0, group);
  std::memcpy(stream.entry, entry.data(), 4);
  // A 1 x 1 image has a single tile at level 0, so the entry at 512 is the one that is used.
  QdxHeader header = {};
  header.width = 1;
  header.height = 1;
  std::vector<uint8_t> band(3 * kRawRecordBytes);
  // Three planes are asked for. The second record would start at group + 16385 = 2^31, which a
  // signed 32-bit position can't express.
  EXPECT_EQ(QdxReader::loadBand(header, &stream.head, band.data(), 3, 0, 0, memory), kErrBadFormat);
  // One byte earlier, the last record would still start at 2^31 - 1 for a 2-plane band.
  fixture::put32(entry, 0, group - 1);
  std::memcpy(stream.entry, entry.data(), 4);
  // The second and last record starts at exactly 2^31 - 1, the largest position allowed. Its end
  // lies beyond that, but no further record has to start there.
  EXPECT_EQ(QdxReader::loadBand(header, &stream.head, band.data(), 2, 0, 0, memory), kOk);
}

}  // namespace
