// The reference host: loads the plug-in through its five exports and
// implements every host service for real, with accounts that tests read and
// fault injection that drives every failure path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/allocator.h"
#include "abi/export_agent.h"
#include "abi/exports.h"
#include "abi/import_agent.h"
#include "abi/instance.h"
#include "host/memory.h"
#include "abi/registrar.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/dictionary.h"
#include "host/file_services.h"
#include "host/image_source.h"
#include "host/stream.h"

namespace refhost {

// Every host operation that can fail, for counting and fault injection.
enum class HostOp {
  InstanceQueryInterface,
  ServicesQueryInterface,
  CreateService,
  AllocatorAlloc,  // fails by giving null
  MemoryAlloc,     // fails by giving null
  MemoryAllocAlt,  // fails by giving null
  MemoryLock,      // fails by giving null
  StreamOpen,
  StreamClose,  // closes the stream even when made to fail
  StreamFlush,
  StreamRead,
  StreamWrite,
  StreamGetPosition,
  StreamSetPosition,
  StreamGetEnd,
  FactoryCreate,
  DictionaryGet,
  DictionaryPut,
  RegistryEntry,
  StreamFromData,
  StreamFromFileSpec,
  PathFromFileSpec,
  FormatIdByName,
  SourceReceptorTypeCount,
  SourceReceptorType,
  SourcePushTo,
  ReceptorNegotiate,  // the host's own receptor
  ReceptorBegin,
  ReceptorPutRow,
  ReceptorEnd,
  Count
};

const char* opName(HostOp op);
// "kErrBadFormat", ..., or the code in hex.
std::string resultName(Result code);

class Faults {
 public:
  // The n-th call (from 1) of op fails with code (null for the allocating ops).
  void failNth(HostOp op, int n, Result code = kErrFailed);
  // The k-th failable call of any op (from 1) fails with code; 0 for none.
  void failCall(int64_t k, Result code = kErrFailed);
  // The n-th HostStream::read (from 1) reports `bytes` read (fewer than asked) and succeeds.
  void shortRead(int n, int32_t bytes);
  void clear();

  int64_t callCount() const { return calls_; }
  int count(HostOp op) const { return perOp_[static_cast<int>(op)]; }
  std::vector<HostOp> callLog() const { return log_; }

  // Called by every failable host operation: counts it, and answers the code
  // it must fail with, or kOk.
  Result enter(HostOp op);
  // Called by HostStream::read after enter(): the count to report.
  int32_t readCount(int32_t asked) const;

 private:
  struct Rule {
    HostOp op;
    int n;
    Result code;
  };
  std::vector<Rule> rules_;
  int64_t failAt_ = 0;
  Result failAtCode_ = kErrFailed;
  int shortReadAt_ = 0;
  int32_t shortReadBytes_ = 0;
  int64_t calls_ = 0;
  int perOp_[static_cast<int>(HostOp::Count)] = {};
  std::vector<HostOp> log_;
};

// What the host has handed out and not had back. Everything is zero when a
// test ends cleanly.
struct Accounts {
  int64_t liveObjects = 0;       // host objects alive (streams, dictionaries, services, sources, receptors)
  int64_t allocatorBlocks = 0;   // HostAllocator blocks not freed (the DllGetClassInfo table excluded once freed)
  int64_t memoryBlocks = 0;      // HostMemory blocks not freed
  int64_t memoryBytes = 0;       // bytes of those blocks
  int64_t peakMemoryBytes = 0;   // high-water mark of memoryBytes since the last resetPeak
  int64_t locks = 0;             // outstanding HostMemory locks
  int64_t instanceRefs = 0;      // references on live instances
  int64_t liveInstances = 0;
  int64_t openStreams = 0;       // opened and not closed
  int64_t streamsOpened = 0;     // total opens
  int64_t streamsClosed = 0;     // total closes
  int64_t hostReferences = 0;    // references added and not released on the host's own services, allocator, registry
  int64_t usageFaults = 0;       // misuse seen: double or unknown frees, freeing a locked block, unlocking an unlocked one...
  // Totals rather than balances: every HostStream::read and write asked of any
  // stream, and the bytes that they moved.
  int64_t streamReads = 0;
  int64_t streamReadBytes = 0;
  int64_t streamWrites = 0;
  int64_t streamWriteBytes = 0;
};

struct Plugin {
  DllGetClassFormProc getClassForm = nullptr;
  DllGetClassInfoProc getClassInfo = nullptr;
  DllGetInterfaceProc getInterface = nullptr;
  DllGetClassObjectProc getClassObject = nullptr;
  DllCanUnloadNowProc canUnloadNow = nullptr;
  void* library = nullptr;
};

// The plug-in build the tests and tools load by default: $QDX_PLUGIN if set,
// else the library beside the running program, else the one in
// ../lib/qdxagent/ from it.
const char* defaultPluginPath();

struct HostState;

// The format id HostFormatRegistry::formatIdByName gives for "kZilCfFormat_QDX".
constexpr int16_t kQdxFormatId = static_cast<int16_t>(0xC0DE);

// A host stream backed by memory; the host keeps the bytes after the stream is gone.
struct StreamData {
  std::vector<uint8_t> bytes;
};

// An in-memory image of PixelType 0, 1 or 4, offered the way a real host would:
// RGB offers [0], RGBA [1, 0], CMYK [4, 0]. Types 2 and 3 are offered as
// themselves alone, for receptors that must refuse them.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelType = 0;
  int32_t resolution = 72;     // whole pixels per inch
  std::vector<uint8_t> pixels;  // rows top first, width * bytes per pixel each
};

// What the host's own receptor saw during an import.
struct ReceivedImage {
  std::vector<std::string> calls;  // "negotiate", "begin", "putRow", "end" (and "init", "reservedOperation") in order
  ImageDescription description = {};
  std::vector<int32_t> offeredTypes;
  std::vector<ImageSize> offeredSizes;
  std::vector<int32_t> offeredModes;
  int32_t reservedValue = 0;
  std::vector<int32_t> rowNumbers;
  std::vector<uint8_t> pixels;  // rows as received, concatenated (unless the choice keeps none)
  std::vector<std::string> violations;  // breaches of the exchange: bad byte counts, rows out of order, ...
};

// How the host's own receptor answers an import.
struct ReceptorChoice {
  int32_t pixelType = -1;       // -1 keeps the first offered type
  ImageSize size = {-1, -1};    // {-1, -1} keeps the first offered size
  HostOp failOp = HostOp::Count;  // one of the Receptor* ops, or Count for none
  int failAtCall = 0;           // which call of failOp (from 1)
  Result failCode = kErrStop;
  bool keepPixels = true;       // false for images too large to hold
};

// How the host treats the plug-in's memory. Checking, for the tests, moves an
// unlocked block to a new address at each first lock and fills freed storage
// with a dead byte, so that an address kept past unlock or free shows. Production,
// for the tool and the benchmarks, leaves blocks where they are and fills
// nothing, as a real host would.
enum class Profile { Checking, Production };

// The first HostMemory or HostAllocator request that the memory ceiling refused.
struct MemoryRefusal {
  int64_t asked = 0;  // bytes of the request
  int64_t held = 0;   // the plug-in's live bytes when it came
};

// Makes the rows of a generated source: `width` pixels of the source's type into
// `out`. A generator that returns false (a row it could not read) ends the push
// with kErrFailed.
using RowGenerator = std::function<bool(int32_t y, int32_t width, uint8_t* out)>;

class Host {
 public:
  explicit Host(Profile profile = Profile::Checking);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads a plug-in build through its exports; false with a message on failure.
  bool load(const std::string& path, std::string* error);
  void unload();
  const Plugin& plugin() const { return plugin_; }

  // A new instance with one reference, sized by DllGetClassForm, initInstance run.
  ComponentInstance* newInstance();
  // Drops one reference; the last runs termInstance and frees it.
  void releaseInstance(ComponentInstance* instance);
  int32_t instanceReferences(ComponentInstance* instance) const;

  // DllGetInterface for the instance, with the class id.
  template <class Interface>
  Result create(ComponentInstance* instance, const Guid& interfaceId, Interface** out) {
    return plugin_.getInterface(instance, &kClassIdRef(), &interfaceId, reinterpret_cast<void**>(out));
  }

  HostServices* services();
  HostAllocator* allocator();
  HostMemory* memory();  // with one added reference for the caller
  HostRegistry* registry();

  // A memory-backed stream; its bytes stay in `data` after the stream is gone.
  HostStream* newMemoryStream(std::shared_ptr<StreamData> data);
  // A buffered file-backed stream; null if the file cannot be opened.
  HostStream* newFileStream(const std::string& path);
  // References that the host's own code and the plug-in hold on a stream.
  int32_t streamReferences(HostStream* stream) const;

  // A data object that HostFileServices::streamFromData turns into a memory stream over `data`.
  void* newDataObject(std::shared_ptr<StreamData> data);
  // A data object over a file, which streamFromData turns into a buffered file
  // stream: files too large to hold in memory.
  void* newFileDataObject(const std::string& path);
  void releaseDataObject(void* dataObject);
  int32_t dataObjectReferences(void* dataObject) const;

  // A FileSpec of kind 2 naming a path, valid while the host lives.
  FileSpec fileSpec(const std::string& path);

  // Image sources, one reference each. A source made with offersPixelReceptor
  // false lists only receptor ids other than the PixelReceptor id.
  HostImageSource* newImageSource(std::shared_ptr<const Image> image, bool offersPixelReceptor = true);
  // An image source whose rows come from a generator, never held whole;
  // `resolution` in whole pixels per inch.
  HostImageSource* newGeneratedSource(int32_t width, int32_t height, int32_t pixelType, RowGenerator row,
                                      bool offersPixelReceptor = true, int32_t resolution = 72);
  // The host's own receptor for imports.
  PixelReceptor* newReceptor(ReceptorChoice choice, std::shared_ptr<ReceivedImage> received);

  // A new empty dictionary (one reference) and its typed reads.
  HostDictionary* newDictionary();
  bool dictionaryInt(HostDictionary* dictionary, const char* key, int32_t* value) const;
  bool dictionaryHas(HostDictionary* dictionary, const char* key) const;

  // Every registry entry written, as "Interface/Key=value" lines in order.
  std::vector<std::string> registryLog() const;
  // Every HostDictionary::put on any dictionary, as "Key" in order.
  std::vector<std::string> putLog() const;

  Faults& faults() { return faults_; }
  Accounts& accounts() { return accounts_; }
  const Accounts& accounts() const { return accounts_; }
  void resetPeak();

  Profile profile() const;
  // Moves an unlocked block's storage to a new address at each first lock, so
  // that an address kept past unlock points at freed memory. On in Checking.
  void setMovingBlocks(bool moving);
  // Refuses (with null) any memory request that would take the plug-in's live
  // HostMemory and HostAllocator bytes beyond `bytes`; 0 for no ceiling.
  void setMemoryCeiling(int64_t bytes);
  int64_t memoryCeiling() const;
  // True when a request was refused, with the first such request.
  bool memoryRefused(MemoryRefusal* refusal) const;
  // The system's error number (errno) of the last failed file-stream operation, 0 if none.
  int streamError() const;
  // Makes pathFromFileSpec fill the whole buffer with no terminator.
  void setUnterminatedPaths(bool unterminated);
  // Every misuse counted in accounts().usageFaults, described, in order.
  std::vector<std::string> usageFaultLog() const;

  // True when nothing is left over; otherwise says what is.
  bool balanced(std::string* leftovers) const;

  // Set by tests of the dialog: what pushResources/popResources saw.
  int pushCount = 0;
  int popCount = 0;
  // When set, pushResources answers this handle instead of the module it is given.
  void* resourceHandle = nullptr;

 private:
  static const Guid& kClassIdRef();
  std::unique_ptr<HostState> impl_;
  Plugin plugin_;
  Faults faults_;
  Accounts accounts_;
};

}  // namespace refhost
