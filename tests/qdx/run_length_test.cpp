// The run-length decoder gives the same plane and the same finding whether the
// run data comes whole or in pieces cut anywhere, runs split across pieces.
#include <gtest/gtest.h>

#include <vector>

#include "qdx/geometry.h"
#include "qdx/run_length.h"

namespace {

struct Outcome {
  FindingCode code;
  int64_t at;
  std::vector<uint8_t> plane;
};

// The plane starts as 0xEE so that a byte the decoder neither writes nor clears shows up. The
// position is taken from the control field even on success, so it means something only beside a
// finding.
Outcome whole(const std::vector<uint8_t>& runs) {
  Outcome o = {kFindingNone, -1, std::vector<uint8_t>(kPlaneBytes, 0xEE)};
  RunExpansion e;
  startRuns(&e, o.plane.data());
  o.code = expandRuns(&e, runs.data(), int64_t(runs.size()));
  o.at = e.control;
  return o;
}

// takeRuns reports the position of a finding itself. A run still open after the last piece is
// found only by finishRuns, whose position is read from the control field. On success the position
// stays -1, unlike in whole.
Outcome inPieces(const std::vector<uint8_t>& runs, size_t piece) {
  Outcome o = {kFindingNone, -1, std::vector<uint8_t>(kPlaneBytes, 0xEE)};
  RunExpansion e;
  startRuns(&e, o.plane.data());
  for (size_t from = 0; from < runs.size() && o.code == kFindingNone; from += piece) {
    size_t count = std::min(piece, runs.size() - from);
    o.code = takeRuns(&e, runs.data() + from, int64_t(count), &o.at);
  }
  if (o.code == kFindingNone) {
    o.code = finishRuns(&e);
    if (o.code) o.at = e.control;
  }
  return o;
}

std::vector<uint8_t> repeated(std::vector<uint8_t> unit, int times) {
  std::vector<uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

TEST(RunLengthTest, PiecesDecodeAsTheWhole) {
  std::vector<uint8_t> literal127 = {0x7F};
  for (int i = 0; i < 127; ++i) literal127.push_back(uint8_t(i * 7));
  // 129 runs of 127 bytes make 16383, one short of the 128 x 128 plane; the literal run of one
  // byte added next fills it exactly.
  std::vector<uint8_t> fullLiterals = repeated(literal127, 129);
  fullLiterals.insert(fullLiterals.end(), {0x01, 0x42});
  std::vector<uint8_t> overflow = repeated({0xFF, 0x55}, 129);
  overflow.insert(overflow.end(), {0x82, 0x66});  // 2 bytes past the plane
  struct Case {
    const char* name;
    std::vector<uint8_t> runs;
    FindingCode code;
    int64_t at;
    size_t produced;
  };
  // A control byte's low seven bits are the count, and its high bit makes it a repeat: 0x03 copies
  // three bytes and 0x85 repeats the next one five times, 8 in all. Positions name the control
  // byte at fault, so 129 pairs put the overflowing one at 258.
  const Case cases[] = {
      {"worked example", {0x03, 0x0A, 0x0B, 0x0C, 0x85, 0x00}, kFindingNone, -1, 8},
      {"no-op runs make nothing", {0x00, 0x80, 0x09, 0x00, 0x81, 0x07}, kFindingNone, -1, 1},
      {"literal runs fill the plane", fullLiterals, kFindingNone, -1, kPlaneBytes},
      {"runs past the plane", overflow, kFindingRunsOverflow, 258, 0},
      {"literal cut short", {0x81, 0x01, 0x05, 0x01, 0x02}, kFindingRunPastData, 2, 0},
      {"repeat without its value", {0x01, 0x01, 0x83}, kFindingRunPastData, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome expected = whole(c.runs);
    EXPECT_EQ(expected.code, c.code);
    if (c.code) {
      EXPECT_EQ(expected.at, c.at);
    } else {
      // Behind the runs the plane is 0, never what it held before.
      for (size_t i = c.produced; i < kPlaneBytes; ++i) ASSERT_EQ(expected.plane[i], 0) << i;
    }
    // Size 1 cuts every run that has data, 127 and 128 fall just short of and exactly on the
    // 128-byte literal runs, and 1000 takes the short cases in one piece.
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(127), size_t(128), size_t(1000)}) {
      Outcome got = inPieces(c.runs, piece);
      EXPECT_EQ(got.code, expected.code) << piece;
      if (c.code) {
        EXPECT_EQ(got.at, expected.at) << piece;
      } else {
        EXPECT_EQ(got.plane, expected.plane) << piece;
      }
    }
  }
  // The loop compares decodings with each other; this pins a real value, the third literal.
  EXPECT_EQ(whole({0x03, 0x0A, 0x0B, 0x0C, 0x85, 0x00}).plane[2], 0x0C);
}

TEST(RunLengthTest, WithoutAPlaneRunsAreOnlyJudged) {
  RunExpansion e;
  startRuns(&e, nullptr);
  std::vector<uint8_t> runs = repeated({0xFF, 0x55}, 129);
  int64_t at = -1;
  EXPECT_EQ(takeRuns(&e, runs.data(), int64_t(runs.size()), &at), kFindingNone);
  EXPECT_EQ(finishRuns(&e), kFindingNone);
  // Output is counted although there is no plane to write it to.
  EXPECT_EQ(e.produced, 129 * 127);
}

}  // namespace
