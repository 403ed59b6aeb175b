// The run-length decoder: run data into a plane, from bytes held whole or fed
// in pieces (a run may begin in one piece and end in the next). Every run is
// checked against both ends, so hostile run data reaches nothing outside the
// plane or the data.
#pragma once

#include <cstdint>

#include "qdx/finding.h"

struct RunExpansion {
  uint8_t* plane;         // null: the runs are only judged, nothing is written
  int32_t produced;       // plane bytes made so far
  int32_t literalLeft;    // bytes of a literal run still to come
  int32_t repeatLength;   // a repeat run waiting for its value byte; -1 when none
  int64_t consumed;       // run data taken so far
  int64_t control;        // index in the run data of the last run's control byte
};

void startRuns(RunExpansion* expansion, uint8_t* plane);
// Takes the next `count` bytes of run data. kFindingRunsOverflow, with *at the
// index in the run data of the run's control byte, when a run would make more
// than the plane's 16384 bytes.
FindingCode takeRuns(RunExpansion* expansion, const uint8_t* data, int64_t count, int64_t* at);
// After the last piece: kFindingRunPastData when the last run wants bytes
// beyond the data (runBytesMissing says how many). A plane the runs leave short is 0 behind them, never an
// earlier tile's bytes; `produced` tells how short.
FindingCode finishRuns(RunExpansion* expansion);

int32_t runBytesMissing(const RunExpansion& expansion);

// All of it at once, over run data held whole, into an expansion started with
// its plane; on a finding, `control` is the run at fault.
FindingCode expandRuns(RunExpansion* expansion, const uint8_t* runs, int64_t count);
