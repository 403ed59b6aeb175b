/*
 * Expands run data as a small state machine whose whole state lives in RunExpansion, so input may
 * be cut at any byte. Call startRuns, then takeRuns for each piece in order, then finishRuns;
 * expandRuns does the last two for data held whole.
 */
#include "qdx/run_length.h"

#include <cstring>

#include "qdx/geometry.h"

namespace {

constexpr uint8_t kRepeatFlag = 0x80;

}  // namespace

void startRuns(RunExpansion* expansion, uint8_t* plane) { *expansion = {plane, 0, 0, -1, 0, 0}; }

FindingCode takeRuns(RunExpansion* e, const uint8_t* data, int64_t count, int64_t* at) {
  int64_t i = 0;
  while (i < count) {
    if (e->literalLeft > 0) {
      int32_t n = e->literalLeft < count - i ? e->literalLeft : static_cast<int32_t>(count - i);
      if (e->plane) std::memcpy(e->plane + e->produced, data + i, n);
      e->produced += n;
      e->literalLeft -= n;
      i += n;
    } else if (e->repeatLength >= 0) {
      // A repeat of length 0 still takes its value byte, which is why -1, not 0, marks that none
      // is waiting.
      if (e->plane) std::memset(e->plane + e->produced, data[i], e->repeatLength);
      e->produced += e->repeatLength;
      e->repeatLength = -1;
      ++i;
    } else {
      uint8_t control = data[i];
      // Control 3 announces three literal bytes; 0x83 followed by 7 makes 7, 7, 7.
      int32_t length = control < kRepeatFlag ? control : control - kRepeatFlag;
      e->control = e->consumed + i;
      // Checking the full length here lets the copy and fill above go unchecked, even across
      // pieces.
      if (length > kPlaneBytes - e->produced) {
        *at = e->control;
        e->consumed += i;
        return kFindingRunsOverflow;
      }
      if (control < kRepeatFlag) {
        e->literalLeft = length;
      } else {
        e->repeatLength = length;
      }
      ++i;
    }
  }
  e->consumed += count;
  return kFindingNone;
}

FindingCode finishRuns(RunExpansion* e) {
  if (e->literalLeft > 0 || e->repeatLength >= 0) return kFindingRunPastData;
  if (e->plane) std::memset(e->plane + e->produced, 0, kPlaneBytes - e->produced);
  return kFindingNone;
}

int32_t runBytesMissing(const RunExpansion& e) { return e.literalLeft > 0 ? e.literalLeft : e.repeatLength >= 0 ? 1 : 0; }

FindingCode expandRuns(RunExpansion* expansion, const uint8_t* runs, int64_t count) {
  int64_t at = 0;
  FindingCode code = takeRuns(expansion, runs, count, &at);
  return code == kFindingNone ? finishRuns(expansion) : code;
}
