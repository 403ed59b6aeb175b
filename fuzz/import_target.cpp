// Fuzz target: arbitrary bytes imported as a QDX file through the plug-in's
// exports into the reference host's receptor. Byte 0 picks the pixel type the
// receptor asks for, byte 1 the level; the rest is the file. A sanitizer
// report, a breach of the receptor exchange or a host object left over aborts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "abi/ids.h"
#include "abi/import_agent.h"
#include "refhost/refhost.h"

namespace {

using refhost::HostOp;

// What one input may cost: wider levels are declined at begin, as a host short
// of memory would; rows stop after the second band.
constexpr int32_t kMaxWidth = 512;
constexpr int kMaxRows = 160;

refhost::Host& loadedHost() {
  static refhost::Host* host = [] {
    auto* made = new refhost::Host;
    std::string error;
    if (!made->load(refhost::defaultPluginPath(), &error)) {
      std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
      std::abort();
    }
    return made;
  }();
  return *host;
}

int32_t fileInt32(const std::vector<uint8_t>& file, size_t at) {
  if (file.size() < at + 4) return 0;
  uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | file[at + size_t(i)];
  return static_cast<int32_t>(bits);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "import fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

// Loaded before the first input, so that the fuzzer counts the library's
// coverage from the start. Under the fuzzer, blocks keep their place when
// locked: moving a band buffer at every lock would cost more than the import
// itself. The replay, which doesn't call this, keeps them moving.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  loadedHost().setMovingBlocks(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  refhost::Host& host = loadedHost();
  std::vector<uint8_t> file(data + 2, data + size);

  // Pixel types -1 (keep the offer) to 6 (none); levels 0 to 6, 7 keeps the
  // offer (level 0), 8 asks for a size no level has.
  refhost::ReceptorChoice choice;
  choice.pixelType = int32_t(data[0] % 8) - 1;
  choice.keepPixels = false;
  int32_t level = data[1] % 9;
  int32_t width = fileInt32(file, 22);
  int32_t height = fileInt32(file, 26);
  if (level < 7) choice.size = {height >> level, width >> level};
  if (level == 8) choice.size = {3, 7};
  int32_t chosenWidth = level < 7 ? width >> level : level == 7 ? width : 7;
  bool declined = chosenWidth > kMaxWidth;

  ComponentInstance* instance = host.newInstance();
  ImportAgent* agent = nullptr;
  if (!instance || host.create(instance, kImportAgentId, &agent) != kOk) fail("no import agent");
  auto stream = std::make_shared<refhost::StreamData>();
  stream->bytes = std::move(file);
  void* dataObject = host.newDataObject(stream);
  agent->table->setSource(agent, dataObject);
  auto received = std::make_shared<refhost::ReceivedImage>();
  PixelReceptor* receptor = host.newReceptor(choice, received);

  host.faults().clear();
  if (declined) host.faults().failNth(HostOp::ReceptorBegin, 1, kErrStop);
  host.faults().failNth(HostOp::ReceptorPutRow, kMaxRows, kErrStop);
  agent->table->importTo(agent, receptor, &kPixelReceptorId);
  host.faults().clear();

  release(receptor);
  agent->table->setSource(agent, nullptr);
  host.releaseDataObject(dataObject);
  release(agent);
  host.releaseInstance(instance);

  if (!received->violations.empty()) fail("receptor exchange: " + received->violations.front());
  // A successful begin is followed by exactly one end, and by nothing after it.
  const std::vector<std::string>& calls = received->calls;
  bool begun = !declined && std::find(calls.begin(), calls.end(), "begin") != calls.end();
  long ends = std::count(calls.begin(), calls.end(), "end");
  if (ends != (begun ? 1 : 0) || (begun && calls.back() != "end")) fail("begin and end not paired");
  std::string leftovers;
  if (!host.balanced(&leftovers)) fail("left over: " + leftovers);
  return 0;
}
