// The host itself: owns its services, keeps the accounts and says what is
// left over when a test ends.
#include <cstdlib>

#include "refhost/host_state.h"

namespace refhost {

// Keeps the ledger that shows whether a test gave everything back, and frees what it didn't.
// Makers and releases move the accounts up and down, the live map holds a deleter for each counted
// object, and balanced turns counters that aren't zero into text. The makers called here run
// before HostState's later members, such as its maps, are constructed, so they may keep the state
// pointer but not use those members.
HostState::HostState(Host* owner, Profile chosen)
    : host(owner),
      profile(chosen),
      movingBlocks(chosen == Profile::Checking),
      services(makeServices(this)), allocator(makeAllocator(this)), registry(makeRegistry(this)) {}

HostState::~HostState() {
  // Calls the stored deleter and not objectGone, which would erase from the map during the loop.
  // Entry dictionaries were never put in live, so they are freed separately.
  for (auto& entry : live) entry.second.remove(entry.first);
  for (auto& entry : registryEntries) freeEntryDictionary(entry.second);
  for (auto& block : allocatorBlocks) std::free(block.first);
  freeAllMemoryBlocks(this);
  freeRegistry(registry);
  freeAllocator(allocator);
  freeServices(services);
}

void HostState::usageFault(const std::string& what) {
  ++accounts().usageFaults;
  usageFaults.push_back(what);
}

bool HostState::admitMemory(int64_t bytes) {
  int64_t held = allocatorBytes + accounts().memoryBytes;
  // Compares with what is left, so a large request can't overflow a sum. With a ceiling of 1000
  // and 900 held, 100 is admitted and 101 refused.
  if (memoryCeiling == 0 || bytes <= memoryCeiling - held) return true;
  // Only the first refusal is kept; later ones leave its numbers alone.
  if (!memoryRefused) memoryRefusal = MemoryRefusal{bytes, held};
  memoryRefused = true;
  return false;
}

void HostState::born(const char* kind, void* object, void (*remove)(void*)) {
  ++accounts().liveObjects;
  live[object] = LiveObject{kind, remove};
}

// Works on the address alone and deletes nothing: the caller deletes the object afterwards.
void HostState::objectGone(void* object) {
  --accounts().liveObjects;
  live.erase(object);
}

Host::Host(Profile profile) : impl_(std::make_unique<HostState>(this, profile)) {}

// Instances and objects still alive belong to the plug-in's code, so the
// library stays loaded until the host's own state is gone.
Host::~Host() {
  impl_.reset();
  unload();
}

HostServices* Host::services() { return impl_->services; }
HostAllocator* Host::allocator() { return impl_->allocator; }
HostRegistry* Host::registry() { return impl_->registry; }

Profile Host::profile() const { return impl_->profile; }

void Host::setMemoryCeiling(int64_t bytes) { impl_->memoryCeiling = bytes; }
int64_t Host::memoryCeiling() const { return impl_->memoryCeiling; }

bool Host::memoryRefused(MemoryRefusal* refusal) const {
  // Filled in even if nothing was refused, so the return value has to be checked.
  if (refusal) *refusal = impl_->memoryRefusal;
  return impl_->memoryRefused;
}

int Host::streamError() const { return impl_->streamError; }

// The new peak starts from the bytes held now, not from 0.
void Host::resetPeak() { accounts_.peakMemoryBytes = accounts_.memoryBytes; }

std::vector<std::string> Host::usageFaultLog() const { return impl_->usageFaults; }

namespace {

void leftover(std::string* text, int64_t count, const std::string& what) {
  // A negative count is reported too, as more was given back than taken.
  if (count == 0) return;
  if (!text->empty()) *text += "; ";
  *text += std::to_string(count) + " " + what;
}

}  // namespace

bool Host::balanced(std::string* leftovers) const {
  const HostState& state = *impl_;
  std::string text;
  std::string kinds;
  std::map<std::string, int> byKind;
  // The ordered map groups the unordered live objects by kind, so the text lists them in a steady
  // order, such as "dictionary x2, file services x1".
  for (const auto& entry : state.live) ++byKind[entry.second.kind];
  for (const auto& entry : byKind) {
    kinds += (kinds.empty() ? "" : ", ") + entry.first + " x" + std::to_string(entry.second);
  }
  leftover(&text, accounts_.liveObjects, "live host objects" + (kinds.empty() ? "" : " (" + kinds + ")"));
  leftover(&text, accounts_.allocatorBlocks, "HostAllocator blocks not freed");
  leftover(&text, accounts_.memoryBlocks,
           "HostMemory blocks not freed (" + std::to_string(accounts_.memoryBytes) + " bytes)");
  leftover(&text, accounts_.locks, "HostMemory locks not undone");
  leftover(&text, accounts_.liveInstances, "instances alive");
  leftover(&text, accounts_.instanceRefs, "instance references held");
  leftover(&text, accounts_.openStreams, "streams open");
  leftover(&text, accounts_.hostReferences, "references held on the host's own services, allocator, registry or entry dictionaries");
  leftover(&text, pushCount - popCount, "resource pushes not popped");
  if (accounts_.usageFaults != 0) {
    std::string faults;
    for (const std::string& fault : state.usageFaults) faults += (faults.empty() ? "" : " | ") + fault;
    leftover(&text, accounts_.usageFaults, "usage faults: " + faults);
  }
  // A plug-in without this function is not asked. The answer is no count, so it is added without
  // leftover.
  if (plugin_.canUnloadNow && plugin_.canUnloadNow() != kOk) {
    text += std::string(text.empty() ? "" : "; ") + "the plug-in refuses to unload (interface objects alive)";
  }
  if (leftovers) *leftovers = text.empty() ? "balanced" : text;
  return text.empty();
}

}  // namespace refhost
