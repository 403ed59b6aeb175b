// ExportAgent: keeps the image source and the export options, and exports by
// handing a receptor of its own instance to the source.
#include "abi/export_agent.h"

#include <cstdio>
#include <cstring>

#include "abi/ids.h"
#include "host/services.h"
#include "export/default_options.h"
#include "frame/class_table.h"
#include "ui/options_dialog.h"
#include "host/dictionary.h"
#include "host/file_services.h"
#include "host/image_source.h"
#include "host/stream.h"

namespace {

// The one depth that turns alpha on: setOptions maps 32 to exportWithAlpha 1 and every other
// value, such as 24, to 0.
constexpr int32_t kBitsWithAlpha = 32;

// The head has to come first, because the ExportAgent, InterfaceObject and ExportAgentObject
// pointers are cast into one another. The agent holds a reference on each of the two host objects;
// imageSource is null until setSource succeeds, while options is set from construction on.
struct ExportAgentObject {
  InterfaceObject head;
  HostImageSource* imageSource;
  HostDictionary* options;
};

ExportAgentObject* fromAgent(ExportAgent* self) { return reinterpret_cast<ExportAgentObject*>(self); }

ComponentInstance* instanceOf(ExportAgent* self) { return fromAgent(self)->head.instance; }

Result QDX_CALL receptorTypeCount(ExportAgent*, int32_t* count) {
  *count = 1;
  return kOk;
}

Result QDX_CALL receptorType(ExportAgent*, int32_t index, Guid* id) {
  if (index != 0) return kErrFailed;
  *id = kPixelReceptorId;
  return kOk;
}

// Whether the source can push into a PixelReceptor.
Result acceptsPixelReceptor(HostImageSource* source) {
  // The source lists its receptor types by index. The search ends at the first match or the first
  // failing call, whose code is passed on; a source that lists none ends in kErrBadFormat.
  int32_t count = 0;
  Result result = source->table->receptorTypeCount(source, &count);
  if (result != kOk) return result;
  for (int32_t i = 0; i < count; ++i) {
    Guid id = {};
    result = source->table->receptorType(source, i, &id);
    if (result != kOk) return result;
    if (sameGuid(id, kPixelReceptorId)) return kOk;
  }
  return kErrBadFormat;
}

Result QDX_CALL setSource(ExportAgent* self, HostImageSource* source) {
  if (!source) return kErrBadFormat;
  // Checked before anything changes, so a refused source leaves the previous one in place.
  Result result = acceptsPixelReceptor(source);
  if (result != kOk) return result;
  ExportAgentObject* agent = fromAgent(self);
  // The new reference is taken before the old one is dropped; otherwise setting the same source
  // again could destroy it in between.
  addReference(source);
  dropReference(agent->imageSource);
  agent->imageSource = source;
  return kOk;
}

Result QDX_CALL setOptions(ExportAgent* self, HostDictionary* options) {
  if (!options) return kErrFailed;
  ExportAgentObject* agent = fromAgent(self);
  // Same order as in setSource, for the case that the host hands back the dictionary it got from
  // getOptions.
  addReference(options);
  dropReference(agent->options);
  agent->options = options;
  int32_t bits = 0;
  // The dictionary is already stored at this point. If the key can't be read, the agent keeps the
  // new dictionary and the instance keeps its earlier exportWithAlpha and optionsSet.
  Result result = options->table->get(options, kDictInt32, &bits, sizeof bits, kBitsPerPixelKey);
  if (result != kOk) return result;
  ComponentInstance* instance = instanceOf(self);
  // The choice goes into the instance rather than the agent because the receptor, a separate
  // object, reads it there when it negotiates.
  instance->exportWithAlpha = bits == kBitsWithAlpha ? 1 : 0;
  instance->optionsSet = 1;
  return kOk;
}

Result QDX_CALL getOptions(ExportAgent* self, HostDictionary** out) {
  *out = fromAgent(self)->options;
  // This reference belongs to the caller; the agent keeps its own.
  addReference(*out);
  return kOk;
}

Result QDX_CALL newDefaultOptions(ExportAgent* self, HostDictionary** out) {
  return makeDefaultOptions(instanceOf(self)->services, out);
}

Result QDX_CALL showOptions(ExportAgent* self, void* ownerWindow, HostDictionary** place) {
  return showExportOptions(instanceOf(self), ownerWindow, place);
}

Result QDX_CALL reservedQuery(ExportAgent* self, int32_t* out) {
  if (!fromAgent(self)->imageSource) return kErrFailed;
  *out = -1;
  return kOk;
}

// The stream of a kind-2 FileSpec opens an existing file, so the file is first
// replaced by an empty one. A path not terminated within the buffer is refused
// before anything is deleted.
Result emptyFile(HostFileServices* files, uintptr_t value) {
  char path[kPathBufferSize];
  Result result = files->table->pathFromFileSpec(files, value, kPathBufferSize, path);
  if (result != kOk) return result;
  if (!std::memchr(path, 0, kPathBufferSize)) return kErrFailed;
  std::remove(path);
  if (FILE* file = std::fopen(path, "w")) std::fclose(file);
  return kOk;
}

// Opens, exports, flushes and closes in that order. If no stream can be made there is nothing to
// release, so that failure returns at once.
Result exportThroughStream(ExportAgent* self, HostFileServices* files, const FileSpec* fileSpec) {
  HostStream* stream = nullptr;
  Result result = files->table->streamFromFileSpec(files, fileSpec, &stream);
  if (result != kOk) return result;
  result = stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode);
  if (result == kOk) result = self->table->exportToStream(self, stream);
  // Both always run; a file that didn't reach its storage is no success.
  Result flushed = stream->table->flush(stream);
  Result closed = stream->table->close(stream);
  release(stream);
  // The earliest failure wins: if the export and the close both fail, the export's code is
  // returned, and a flush error shows only when the export itself succeeded.
  if (result == kOk) result = flushed;
  if (result == kOk) result = closed;
  return result;
}

Result QDX_CALL exportToFile(ExportAgent* self, const FileSpec* fileSpec) {
  HostServices* services = instanceOf(self)->services;
  HostFileServices* files = nullptr;
  Result result = createService(services, kFileServicesId, &files);
  if (result != kOk) return result;
  // Only a path-kind spec needs its file emptied first; other kinds go straight to their stream.
  if (fileSpec->kind == kFileSpecPathKind) result = emptyFile(files, fileSpec->value);
  if (result == kOk) result = exportThroughStream(self, files, fileSpec);
  release(files);
  return result;
}

Result QDX_CALL exportToStream(ExportAgent* self, HostStream* stream) {
  HostImageSource* source = fromAgent(self)->imageSource;
  if (!source) return kErrOutOfMemory;
  PixelReceptor* receptor = nullptr;
  // The receptor comes from the agent's own queryInterface, so it shares the instance and sees the
  // pixel type choice that setOptions stored there.
  Result result = self->table->common.queryInterface(self, &kPixelReceptorId, reinterpret_cast<void**>(&receptor));
  if (result != kOk) return result;
  const ReceptorInit init = {0, 0, stream};
  result = receptor->table->init(receptor, &init);
  if (result == kOk) {
    addReference(stream);  // held for the time of the push
    // From here the source is in control: it negotiates, begins, sends rows and ends through the
    // receptor, and what it returns is the result of the export.
    result = source->table->pushTo(source, receptor, &kPixelReceptorId);
    // The receptor goes first. It drops its own stream reference when it is destroyed, and the one
    // held here keeps the stream alive until that is done.
    release(receptor);
    release(stream);
  } else {
    release(receptor);
  }
  return result;
}

void destroy(InterfaceObject* object) {
  auto* agent = reinterpret_cast<ExportAgentObject*>(object);
  dropReference(agent->imageSource);
  dropReference(agent->options);
}

using ExportCommon = CommonOperations<ExportAgent, destroy>;
// The entries must follow the member order of ExportAgentTable. Several slots share a signature,
// getOptions and newDefaultOptions for example, so the compiler wouldn't notice a swap.
const ExportAgentTable kTable = {ExportCommon::slots, receptorTypeCount, receptorType,     setSource,
                                 setOptions,          getOptions,        newDefaultOptions, showOptions,
                                 reservedQuery,       exportToFile,      exportToStream};

Result construct(InterfaceObject* object) {
  auto* agent = reinterpret_cast<ExportAgentObject*>(object);
  object->table = &kTable;
  // Both pointers are nulled before the first call that can fail, so destroy can run on the object
  // at any point after this.
  agent->imageSource = nullptr;
  agent->options = nullptr;
  ComponentInstance* instance = object->instance;
  Result result = makeDefaultOptions(instance->services, &agent->options);
  if (result != kOk) return result;
  // These flags belong to the instance, so each new agent resets them. Until setOptions succeeds,
  // optionsSet 0 lets the receptor follow the source's order of preference, even though the
  // default dictionary already says 24.
  instance->exportWithAlpha = 0;
  instance->optionsSet = 0;
  return kOk;
}

}  // namespace

Result createExportAgent(ComponentInstance* instance, void** out) {
  return createObject(instance, sizeof(ExportAgentObject), construct, destroy, out);
}
