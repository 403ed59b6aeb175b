/*
 * Sorts the host calls of a recorded log into kinds and names them, so a sweep can tell what to
 * expect when one fails.
 */
#include "sweep.h"

namespace sweep {

using refhost::HostOp;

bool isAllocation(HostOp op) {
  return op == HostOp::AllocatorAlloc || op == HostOp::MemoryAlloc || op == HostOp::MemoryAllocAlt ||
         op == HostOp::MemoryLock;
}

bool isReceptorCall(HostOp op) {
  return op == HostOp::ReceptorNegotiate || op == HostOp::ReceptorBegin || op == HostOp::ReceptorPutRow ||
         op == HostOp::ReceptorEnd;
}

std::vector<int64_t> readPositions(const std::vector<HostOp>& log) {
  std::vector<int64_t> positions;
  for (size_t i = 0; i < log.size(); ++i) {
    // The entry at index 4 is call 5, the numbering failCall takes.
    if (log[i] == HostOp::StreamRead) positions.push_back(int64_t(i) + 1);
  }
  return positions;
}

std::string describeCall(const std::vector<HostOp>& log, int64_t k) {
  // The range is tested before indexing, so k of 0 or past the end gives "?".
  std::string name = k >= 1 && k <= int64_t(log.size()) ? refhost::opName(log[size_t(k - 1)]) : "?";
  return "call " + std::to_string(k) + " (" + name + ")";
}

}  // namespace sweep
