// Counting of every failable host call, and the rules that make chosen ones fail.
#include "refhost/refhost.h"

namespace refhost {

namespace {

// Numbers the host calls, in total and per operation, and decides by those numbers which ones
// fail. A host method calls enter first and returns its code unless it is kOk. readCount uses the
// StreamRead count that enter has just raised, so it must come after it.
const char* const kOpNames[] = {
    "InstanceQueryInterface", "ServicesQueryInterface", "CreateService", "AllocatorAlloc", "MemoryAlloc",
    "MemoryAllocAlt", "MemoryLock", "StreamOpen", "StreamClose", "StreamFlush", "StreamRead", "StreamWrite",
    "StreamGetPosition", "StreamSetPosition", "StreamGetEnd", "FactoryCreate", "DictionaryGet", "DictionaryPut",
    "RegistryEntry", "StreamFromData", "StreamFromFileSpec", "PathFromFileSpec", "FormatIdByName",
    "SourceReceptorTypeCount", "SourceReceptorType", "SourcePushTo", "ReceptorNegotiate", "ReceptorBegin",
    "ReceptorPutRow", "ReceptorEnd"};
// Checks only how many names there are; their order must follow HostOp by hand.
static_assert(sizeof kOpNames / sizeof kOpNames[0] == static_cast<size_t>(HostOp::Count));

}  // namespace

const char* opName(HostOp op) {
  int index = static_cast<int>(op);
  if (index < 0 || index >= static_cast<int>(HostOp::Count)) return "?";
  return kOpNames[index];
}

void Faults::failNth(HostOp op, int n, Result code) { rules_.push_back({op, n, code}); }

void Faults::failCall(int64_t k, Result code) {
  failAt_ = k;
  failAtCode_ = code;
}

void Faults::shortRead(int n, int32_t bytes) {
  shortReadAt_ = n;
  shortReadBytes_ = bytes;
}

// Resets the counts and the log along with the rules, so the next call is number 1 again.
void Faults::clear() { *this = Faults(); }

Result Faults::enter(HostOp op) {
  int index = static_cast<int>(op);
  ++calls_;
  int n = ++perOp_[index];
  log_.push_back(op);
  for (const Rule& rule : rules_) {
    if (rule.op == op && rule.n == n) return rule.code;
  }
  if (failAt_ != 0 && calls_ == failAt_) return failAtCode_;
  return kOk;
}

int32_t Faults::readCount(int32_t asked) const {
  int reads = perOp_[static_cast<int>(HostOp::StreamRead)];
  // Only ever shortens: with a limit of 40, 100 asked gives 40 and 20 asked gives 20.
  if (shortReadAt_ != 0 && reads == shortReadAt_ && shortReadBytes_ < asked) return shortReadBytes_;
  return asked;
}

}  // namespace refhost
