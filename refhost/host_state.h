// The reference host's inner state and the pieces its objects share. Every
// host object is a struct whose first member is the interface record the
// plug-in sees (its table pointer), followed by the host's own fields.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/dictionary.h"
#include "host/file_services.h"
#include "host/image_source.h"
#include "refhost/refhost.h"

namespace refhost {

struct DictionaryObject;

// One movable block of HostMemory.
struct MemoryBlock {
  int32_t size = 0;
  uint8_t* storage = nullptr;
  int32_t locks = 0;
};

struct HostState {
  HostState(Host* owner, Profile chosen);
  ~HostState();

  Host* host;
  Faults& faults() { return host->faults(); }
  Accounts& accounts() { return host->accounts(); }

  // A misuse by the caller: counted and described for balanced().
  void usageFault(const std::string& what);
  // Counts a new host object; the host deletes it at its own end if the
  // plug-in or the test never gave it back.
  template <class Object>
  void objectBorn(const char* kind, Object* object) {
    born(kind, object, [](void* leftover) { delete static_cast<Object*>(leftover); });
  }
  void objectGone(void* object);

  Profile profile;
  bool movingBlocks;
  bool unterminatedPaths = false;

  // The memory ceiling over allocatorBytes + accounts().memoryBytes; 0 for none.
  int64_t memoryCeiling = 0;
  int64_t allocatorBytes = 0;
  bool memoryRefused = false;
  MemoryRefusal memoryRefusal;
  // True if `bytes` more fit under the ceiling; otherwise records the refusal.
  bool admitMemory(int64_t bytes);

  int streamError = 0;  // errno of the last failed file-stream operation

  // The host's own objects, alive as long as the host.
  HostServices* services = nullptr;
  HostAllocator* allocator = nullptr;
  HostRegistry* registry = nullptr;

  std::unordered_map<void*, int32_t> allocatorBlocks;  // address -> size
  std::unordered_map<uintptr_t, MemoryBlock> memoryBlocks;  // handle -> block
  uintptr_t nextHandle = 0;
  std::map<ComponentInstance*, int32_t> instances;  // instance -> references
  TermInstanceProc termInstance = nullptr;

  std::map<std::pair<std::string, std::string>, DictionaryObject*> registryEntries;
  std::vector<std::string> registryLog;
  std::vector<std::string> putLog;

  std::vector<std::string> paths;  // FileSpec values are indices from 1
  std::set<void*> dataObjects;

  struct LiveObject {
    const char* kind;
    void (*remove)(void* object);
  };
  std::unordered_map<void*, LiveObject> live;
  std::vector<std::string> usageFaults;

 private:
  void born(const char* kind, void* object, void (*remove)(void*));
};

// The common slots of a host object kind: Object begins with its Face and has
// `state` and `refs`; the last release runs destroy.
template <class Object, class Face, void (*destroy)(Object*)>
struct CountedSlots {
  static Object* from(Face* face) { return reinterpret_cast<Object*>(face); }
  static Result QDX_CALL noInterface(Face*, const Guid*, void** out) {
    if (out) *out = nullptr;
    return kErrNoInterface;
  }
  static int32_t QDX_CALL addReference(Face* face) { return ++from(face)->refs; }
  static int32_t QDX_CALL release(Face* face) {
    Object* object = from(face);
    int32_t count = --object->refs;
    if (count == 0) destroy(object);
    return count;
  }
  static constexpr CommonSlots<Face> slots = {&noInterface, &addReference, &release};
};

// Makers of the host's objects; each new object carries one reference.
HostServices* makeServices(HostState* state);
void freeServices(HostServices* services);
HostAllocator* makeAllocator(HostState* state);
void freeAllocator(HostAllocator* allocator);
HostRegistry* makeRegistry(HostState* state);
void freeRegistry(HostRegistry* registry);

HostMemory* makeMemory(HostState* state);
void freeAllMemoryBlocks(HostState* state);

HostStream* makeMemoryStream(HostState* state, std::shared_ptr<StreamData> data);
HostStream* makeFileStream(HostState* state, const std::string& path);
int32_t streamRefs(HostStream* stream);

HostDictionaryFactory* makeDictionaryFactory(HostState* state);
HostDictionary* makeDictionary(HostState* state);
// A dictionary the registry keeps; its puts go to the registry log under `entry`.
DictionaryObject* makeEntryDictionary(HostState* state, const std::string& entry);
void freeEntryDictionary(DictionaryObject* dictionary);
HostDictionary* faceOf(DictionaryObject* dictionary);
// The stored value of `key` when it has `type`, as raw bytes.
bool dictionaryValue(HostDictionary* dictionary, const char* key, int32_t type, std::vector<uint8_t>* value);

HostFileServices* makeFileServices(HostState* state);
HostFormatRegistry* makeFormatRegistry(HostState* state);

void* makeDataObject(HostState* state, std::shared_ptr<StreamData> data);
// The bytes of one of this host's live data objects, or null.
std::shared_ptr<StreamData> dataObjectBytes(HostState* state, void* dataObject);
// The file of a live file data object, or null for any other.
const std::string* dataObjectPath(HostState* state, void* dataObject);
int32_t dataObjectRefs(void* dataObject);
void releaseDataObjectRef(void* dataObject);

struct SourcePixels {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelType = 0;
  int32_t resolution = 72;
  std::shared_ptr<const Image> image;  // null for a generated source
  RowGenerator generator;
  bool offersPixelReceptor = true;
};
HostImageSource* makeImageSource(HostState* state, SourcePixels pixels);

PixelReceptor* makeRecordingReceptor(HostState* state, ReceptorChoice choice,
                                     std::shared_ptr<ReceivedImage> received);

// Converts one row of `width` pixels from one PixelType to another the source offers.
bool convertRow(const uint8_t* from, int32_t fromType, uint8_t* to, int32_t toType, int32_t width);

std::string guidText(const Guid& id);
// "FileFormatInfo", "ImportAgent", ... for the plug-in's interface ids; the id's text otherwise.
std::string interfaceName(const Guid& id);

}  // namespace refhost
