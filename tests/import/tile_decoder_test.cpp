// decodeTileRecord: the worked examples of the three record kinds, and run
// data that would reach outside the plane or the run data.
#include <vector>

#include "host/stream.h"
#include "import/import_harness.h"
#include "import/tile_decoder.h"
#include "qdx/tile_record.h"

namespace {

using refhost::HostOp;

// Checks decodeTileRecord on one record at a time. The decode helper puts a payload into a stream
// of its own and decodes it into the shared plane, which starts out as 0xEE so that bytes a record
// failed to set are visible. Valid records must fill the whole plane and report the payload's
// length; refused ones must return the right error, and those of unknown kind must not even read.
// The last test makes the host's own calls fail and checks that the working memory is given back.
class TileDecoderTest : public DirectReaderTest {
 protected:
  // Decodes `payload` (the record without its kind byte) into `plane`.
  Result decode(uint8_t kind, const std::vector<uint8_t>& payload, int32_t* payloadLength = nullptr) {
    HostStream* stream = openStream(payload);
    // The caller's value goes in as well as out, so a test can see whether a failed decode left it
    // alone.
    int32_t length = payloadLength ? *payloadLength : -1;
    Result result = decodeTileRecord(stream, kind, plane.data(), &length, memory);
    if (payloadLength) *payloadLength = length;
    return result;
  }

  // Plane bytes left over from an earlier tile, which no record may leave behind.
  std::vector<uint8_t> plane = std::vector<uint8_t>(kPlaneBytes, 0xEE);
};

// Drops the first byte, the kind, which decode is given separately. The record must not be empty.
std::vector<uint8_t> payloadOf(const std::vector<uint8_t>& record) { return {record.begin() + 1, record.end()}; }

std::vector<uint8_t> runLengthPayload(const std::vector<uint8_t>& runs) {
  return payloadOf(fixture::runLengthRecordOf(runs));
}

// Pads with zeros to a full plane, which is what a run-length record leaves behind its last run.
// Takes its argument by value because it resizes it.
std::vector<uint8_t> planeThen(std::vector<uint8_t> head) {
  head.resize(kPlaneBytes, 0);
  return head;
}

TEST_F(TileDecoderTest, RawRecordIsThePlaneItself) {
  std::vector<uint8_t> source(kPlaneBytes);
  // Without i / 128 the bytes would repeat every 256, so a mix-up between rows two apart would go
  // unseen.
  for (int32_t i = 0; i < kPlaneBytes; ++i) source[i] = static_cast<uint8_t>(i * 31 + i / 128);
  int32_t length = 0;
  ASSERT_EQ(decode(kTileRaw, source, &length), kOk);
  EXPECT_EQ(length, kPlaneBytes);
  EXPECT_EQ(plane, source);
}

TEST_F(TileDecoderTest, SolidRecordsFillThePlane) {
  for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF)}) {
    int32_t length = 0;
    ASSERT_EQ(decode(kTileSolid, {value}, &length), kOk);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(plane, std::vector<uint8_t>(kPlaneBytes, value));
  }
}

TEST_F(TileDecoderTest, AllFiftyFivePlaneIn265Bytes) {
  std::vector<uint8_t> runs;
  // A control byte with its high bit set repeats the next byte as often as its low 7 bits say. 129
  // runs of 127 make 16383 bytes, and 0x81 adds the last one.
  for (int i = 0; i < 129; ++i) runs.insert(runs.end(), {0xFF, 0x55});
  runs.insert(runs.end(), {0x81, 0x55});
  std::vector<uint8_t> record = fixture::runLengthRecordOf(runs);
  ASSERT_EQ(record.size(), 265u);
  // Kind 1, then the run data's length as a little-endian int32: 130 runs of 2 bytes are 260, or
  // 0x104, stored as 4, 1, 0, 0. With these 5 bytes the record comes to 265.
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 5), (std::vector<uint8_t>{1, 4, 1, 0, 0}));
  int32_t length = 0;
  ASSERT_EQ(decode(kTileRunLength, payloadOf(record), &length), kOk);
  EXPECT_EQ(length, 264);
  EXPECT_EQ(plane, std::vector<uint8_t>(kPlaneBytes, 0x55));
}

// Each case's runs produce fewer than 16384 bytes, so the rest of the plane must come out 0.
TEST_F(TileDecoderTest, RunsLandBehindOneAnotherAndTheRestIsZero) {
  struct Case {
    const char* name;
    std::vector<uint8_t> runs;
    std::vector<uint8_t> produced;
  };
  // 127 repeats end one byte short of row 0, so 0xAA is the last byte of row 0 and 0xBB the first
  // of row 1. Runs take no notice of row ends.
  std::vector<uint8_t> acrossRows(127, 0x11);
  acrossRows.insert(acrossRows.end(), {0xAA, 0xBB, 0xCC, 0x07, 0x07});
  // A control byte below 0x80 is followed by that many literal bytes. 0x80 repeats nothing but
  // still uses up its value byte, so 0x77 must not be taken for the next control byte.
  const Case cases[] = {
      {"literal then repeat", {0x03, 0x0A, 0x0B, 0x0C, 0x85, 0x00}, {0x0A, 0x0B, 0x0C, 0, 0, 0, 0, 0}},
      {"control 0x00 and 0x80 produce nothing", {0x00, 0x80, 0x77, 0x02, 0x01, 0x02, 0x00}, {0x01, 0x02}},
      {"a run crossing from row 0 into row 1", {0xFF, 0x11, 0x03, 0xAA, 0xBB, 0xCC, 0x82, 0x07}, acrossRows},
      {"no runs at all", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each case, or zeros left by the one before could hide a tail that was never
    // cleared.
    plane.assign(kPlaneBytes, 0xEE);
    int32_t length = 0;
    ASSERT_EQ(decode(kTileRunLength, runLengthPayload(c.runs), &length), kOk);
    // The 4 bytes are the runCount in front of the run data.
    EXPECT_EQ(length, 4 + static_cast<int32_t>(c.runs.size()));
    EXPECT_EQ(plane, planeThen(c.produced));
  }
}

TEST_F(TileDecoderTest, LongestRunsRebuildAnyPlane) {
  std::vector<uint8_t> source(kPlaneBytes);
  // Alternates stretches of 300 changing bytes and 300 equal ones. Both are longer than the 127
  // bytes a run can hold, so either sort has to be split over several runs.
  for (int32_t i = 0; i < kPlaneBytes; ++i) source[i] = (i / 300) % 2 ? 0x42 : static_cast<uint8_t>(i % 251);
  std::vector<uint8_t> record = fixture::runLengthRecord(source.data());
  int32_t length = 0;
  ASSERT_EQ(decode(kTileRunLength, payloadOf(record), &length), kOk);
  EXPECT_EQ(length, static_cast<int32_t>(record.size()) - 1);
  EXPECT_EQ(plane, source);
}

TEST_F(TileDecoderTest, UnknownKindsReadNothing) {
  for (uint8_t kind : {uint8_t(3), uint8_t(0xFF)}) {
    int readsBefore = host.faults().count(HostOp::StreamRead);
    EXPECT_EQ(decode(kind, {0x00, 0x00, 0x00, 0x00}), kErrBadFormat);
    // The kind must be checked before the stream is touched.
    EXPECT_EQ(host.faults().count(HostOp::StreamRead), readsBefore);
    EXPECT_EQ(plane, std::vector<uint8_t>(kPlaneBytes, 0xEE));
  }
}

// Hostile run data: refused, and (under the sanitizers) nothing outside the
// plane or the run data is read or written.
TEST_F(TileDecoderTest, MalformedRunDataIsRefused) {
  std::vector<uint8_t> tooLong;
  for (int i = 0; i < 130; ++i) tooLong.insert(tooLong.end(), {0xFF, 0x00});  // 16510 bytes
  std::vector<uint8_t> fullThenLiteral;
  // These runs fill 16383 bytes and 0x81 the last one, so the literal that follows has its data
  // but no room left in the plane.
  for (int i = 0; i < 129; ++i) fullThenLiteral.insert(fullThenLiteral.end(), {0xFF, 0x00});
  fullThenLiteral.insert(fullThenLiteral.end(), {0x81, 0x00, 0x01, 0x09});  // one byte past the plane
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  };
  // Four 0xFF bytes are a runCount of -1. The next two cases run out of data: a literal run of 5
  // with only 2 bytes behind it, and a repeat run whose control byte is the last byte.
  const Case cases[] = {
      {"negative runCount", {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {"literal run past the run data", runLengthPayload({0x05, 0x01, 0x02})},
      {"repeat run without its value byte", runLengthPayload({0x02, 0x01, 0x02, 0x85})},
      {"repeat runs past the plane", runLengthPayload(tooLong)},
      {"literal run past the plane", runLengthPayload(fullThenLiteral)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused record must not report a length, so -7 has to survive.
    int32_t length = -7;
    EXPECT_EQ(decode(kTileRunLength, c.payload, &length), kErrBadFormat);
    EXPECT_EQ(length, -7);
  }
}

TEST_F(TileDecoderTest, ShortReadsGiveOutOfMemory) {
  struct Case {
    const char* name;
    uint8_t kind;
    std::vector<uint8_t> payload;  // cut short of what the record announces
  };
  // A stream that ends early counts as kErrOutOfMemory, unlike runs that overstep their own
  // runCount, which are kErrBadFormat. In the third case the runCount says 4 but only 2 bytes
  // follow.
  const Case cases[] = {
      {"raw payload cut", kTileRaw, std::vector<uint8_t>(100, 1)},
      {"runCount cut", kTileRunLength, {0x04, 0x01}},
      {"run data cut", kTileRunLength, {0x04, 0x01, 0x00, 0x00, 0xFF, 0x55}},
      {"solid value missing", kTileSolid, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.kind, c.payload), kErrOutOfMemory);
  }
}

TEST_F(TileDecoderTest, HostFailuresPassThroughAndGiveTheBlockBack) {
  std::vector<uint8_t> payload = runLengthPayload({0x83, 0x01});
  // The first read takes the runCount, so the second fails once its length is known.
  host.faults().failNth(HostOp::StreamRead, 2, kErrCancelled);
  EXPECT_EQ(decode(kTileRunLength, payload), kErrCancelled);
  host.faults().clear();
  // Counts on from the calls already made, so it is the next allocation that fails; the lock below
  // is picked the same way.
  host.faults().failNth(HostOp::MemoryAlloc, host.faults().count(HostOp::MemoryAlloc) + 1);
  EXPECT_EQ(decode(kTileRunLength, payload), kErrOutOfMemory);
  host.faults().clear();
  host.faults().failNth(HostOp::MemoryLock, host.faults().count(HostOp::MemoryLock) + 1);
  EXPECT_EQ(decode(kTileRunLength, payload), kErrOutOfMemory);
  // Checked once after all three failures, so a block or lock kept by any of them shows here.
  EXPECT_EQ(host.accounts().memoryBlocks, 0);
  EXPECT_EQ(host.accounts().locks, 0);
}

}  // namespace
