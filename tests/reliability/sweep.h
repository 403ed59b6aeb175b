// What the failure-point sweeps share: what one run of an operation leaves,
// and the rules by which a failing host call is judged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refhost/refhost.h"

namespace sweep {

// The code every injected failure uses; allocations fail by giving null.
constexpr Result kInjected = kErrInUse;

// The calls that fail by giving null, which the plug-in answers with kErrOutOfMemory.
bool isAllocation(refhost::HostOp op);
bool isReceptorCall(refhost::HostOp op);

// Position (from 1) in the call log of each HostStream::read.
std::vector<int64_t> readPositions(const std::vector<refhost::HostOp>& log);

// What one run of an operation left behind.
struct Outcome {
  Result result = kOk;
  std::vector<refhost::HostOp> log;  // every failable host call, in order
  bool balanced = false;
  std::string leftovers;             // what balanced() found, if anything
};

// "call 17 (StreamWrite)" for messages.
std::string describeCall(const std::vector<refhost::HostOp>& log, int64_t k);

}  // namespace sweep
