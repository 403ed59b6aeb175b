// HostFileServices and HostFormatRegistry: streams from data objects and
// FileSpecs, paths from FileSpecs, and the one data-format id the host knows.
#include <cstring>

#include "refhost/host_state.h"

namespace refhost {

namespace {

// Turns data objects and FileSpecs into streams, copies paths into callers' buffers and looks up
// one format id by name. formatIdByName supplies the id that streamFromData demands in its
// descriptor. Host::fileSpec stores a path in HostState and returns its place there, which
// fileSpecPath resolves again. The interface methods enter the fault counter before they check
// their arguments, so a refused call is counted too.
constexpr char kQdxFormatName[] = "kZilCfFormat_QDX";
constexpr int32_t kContentAspect = 1;
constexpr int32_t kAnyIndex = -1;
constexpr int32_t kAnyMedium = 0x7FFFFFFF;

struct FileServicesObject {
  HostFileServices face;
  HostState* state;
  int32_t refs;
};

FileServicesObject* fromFileServices(HostFileServices* face) { return reinterpret_cast<FileServicesObject*>(face); }

// All four fields must match. formatIdByName fills in only formatId, so the caller has to set the
// other three itself.
bool asksForQdx(const FormatDescriptor* descriptor) {
  return descriptor->formatId == kQdxFormatId && descriptor->aspect == kContentAspect &&
         descriptor->index == kAnyIndex && descriptor->mediumMask == kAnyMedium;
}

Result QDX_CALL streamFromData(HostFileServices* self, void* dataObject, FormatDescriptor* descriptor,
                               HostStream** out) {
  HostState* state = fromFileServices(self)->state;
  if (out) *out = nullptr;
  Result result = state->faults().enter(HostOp::StreamFromData);
  if (result != kOk) return result;
  if (!out || !descriptor || !asksForQdx(descriptor)) return kErrFailed;
  // The path is tried first because a file data object also holds an empty buffer, which would
  // otherwise open as an empty stream.
  if (const std::string* path = dataObjectPath(state, dataObject)) {
    *out = makeFileStream(state, *path);
    return *out ? kOk : kErrFailed;
  }
  std::shared_ptr<StreamData> data = dataObjectBytes(state, dataObject);
  // Null means that the pointer is not one of this host's live data objects; an object without
  // bytes still has a buffer.
  if (!data) return kErrFailed;
  *out = makeMemoryStream(state, data);
  return kOk;
}

// The path a kind-2 FileSpec names, or null.
const std::string* fileSpecPath(HostState* state, uintptr_t value) {
  // Values count from 1: with two paths stored, 1 and 2 are valid, 0 and 3 give null. The result
  // points into the paths vector, so it must not be kept across a Host::fileSpec call, which may
  // move the strings.
  if (value < 1 || value > state->paths.size()) return nullptr;
  return &state->paths[value - 1];
}

Result QDX_CALL streamFromFileSpec(HostFileServices* self, const FileSpec* fileSpec, HostStream** out) {
  HostState* state = fromFileServices(self)->state;
  if (out) *out = nullptr;
  Result result = state->faults().enter(HostOp::StreamFromFileSpec);
  if (result != kOk) return result;
  if (!out || !fileSpec || fileSpec->kind != kFileSpecPathKind) return kErrFailed;
  const std::string* path = fileSpecPath(state, fileSpec->value);
  if (!path) return kErrFailed;
  HostStream* stream = makeFileStream(state, *path);
  if (!stream) return kErrFailed;
  *out = stream;
  return kOk;
}

// Takes the bare value of a FileSpec, so the kind can't be checked here as streamFromFileSpec
// does.
Result QDX_CALL pathFromFileSpec(HostFileServices* self, uintptr_t value, int32_t bufferSize, char* buffer) {
  HostState* state = fromFileServices(self)->state;
  Result result = state->faults().enter(HostOp::PathFromFileSpec);
  if (result != kOk) return result;
  const std::string* path = fileSpecPath(state, value);
  if (!path || !buffer || bufferSize <= 0) return kErrFailed;
  if (state->unterminatedPaths) {
    // The whole buffer, and not one terminator in it.
    for (int32_t i = 0; i < bufferSize; ++i) {
      size_t at = static_cast<size_t>(i);
      // A short path is padded and a long one cut: "a/b" in a buffer of 6 becomes "a/bxxx". A zero
      // byte inside the path is replaced too, or it would end the string.
      buffer[i] = at < path->size() && (*path)[at] != 0 ? (*path)[at] : 'x';
    }
    return kOk;
  }
  // The terminator counts, so a path of 10 characters needs a buffer of 11. A path that doesn't
  // fit is refused, not cut.
  if (path->size() + 1 > static_cast<size_t>(bufferSize)) return kErrFailed;
  std::memcpy(buffer, path->c_str(), path->size() + 1);
  return kOk;
}

void destroyFileServices(FileServicesObject* object) {
  object->state->objectGone(object);
  delete object;
}

using FileSlots = CountedSlots<FileServicesObject, HostFileServices, destroyFileServices>;
const HostFileServicesTable kFileTable = {FileSlots::slots, &streamFromData, &streamFromFileSpec, &pathFromFileSpec};

struct FormatRegistryObject {
  HostFormatRegistry face;
  HostState* state;
  int32_t refs;
};

FormatRegistryObject* fromFormatRegistry(HostFormatRegistry* face) {
  return reinterpret_cast<FormatRegistryObject*>(face);
}

Result QDX_CALL formatIdByName(HostFormatRegistry* self, const char* name, FormatDescriptor* descriptor) {
  HostState* state = fromFormatRegistry(self)->state;
  Result result = state->faults().enter(HostOp::FormatIdByName);
  if (result != kOk) return result;
  if (!name || !descriptor || std::strcmp(name, kQdxFormatName) != 0) return kErrFailed;
  descriptor->formatId = kQdxFormatId;
  return kOk;
}

void destroyFormatRegistry(FormatRegistryObject* object) {
  object->state->objectGone(object);
  delete object;
}

using FormatSlots = CountedSlots<FormatRegistryObject, HostFormatRegistry, destroyFormatRegistry>;
const HostFormatRegistryTable kFormatTable = {FormatSlots::slots, &formatIdByName};

}  // namespace

HostFileServices* makeFileServices(HostState* state) {
  auto* object = new FileServicesObject{{&kFileTable}, state, 1};
  state->objectBorn("file services", object);
  return &object->face;
}

HostFormatRegistry* makeFormatRegistry(HostState* state) {
  auto* object = new FormatRegistryObject{{&kFormatTable}, state, 1};
  state->objectBorn("format registry", object);
  return &object->face;
}

// The value is the vector's size after the push, so the first path gets 1. The same path given
// twice gets two values, and none is taken back while the host lives.
FileSpec Host::fileSpec(const std::string& path) {
  impl_->paths.push_back(path);
  return FileSpec{kFileSpecPathKind, static_cast<uintptr_t>(impl_->paths.size())};
}

void Host::setUnterminatedPaths(bool unterminated) { impl_->unterminatedPaths = unterminated; }

}  // namespace refhost
