// ImportAgent::importTo: the agent's source, read through a QdxReader into
// the host's receptor, with every host object given back on every path.
#include <new>

#include "host/file_services.h"
#include "abi/ids.h"
#include "host/services.h"
#include "import/import_agent_object.h"
#include "import/qdx_reader.h"

namespace {

// Everything one import holds, so that one clean-up can give it back.
struct ImportState {
  // Borrowed from the caller of importTo: cleanUp may call end on it but never releases it.
  PixelReceptor* receptor = nullptr;
  HostMemory* memory = nullptr;
  HostStream* stream = nullptr;
  QdxReader* reader = nullptr;
  MemoryHandle rowBuffer = nullptr;
  uint8_t* rowAddress = nullptr;
  // True from a successful begin until just before the regular end, so cleanUp knows whether an
  // end is still owed.
  bool begun = false;
  ImageDescription description = {};
  int16_t pixelTypeCount = 0;
  int32_t pixelTypes[kOfferCapacity] = {};
  LevelTable levels = {};
};

// Offers the file's pixel types and level sizes. On success the receptor's choice is read back
// from entry 0 of each list, so these arrays no longer hold just the file's offer afterwards.
Result negotiate(ImportState& state) {
  const int32_t modes[1] = {0};
  PixelReceptor* receptor = state.receptor;
  Result result = receptor->table->negotiate(receptor, state.pixelTypeCount, state.pixelTypes,
                                             state.levels.levelCount, state.levels.levelSizes, 1, 1, modes);
  if (result != kOk) return result;
  state.description.pixelType = state.pixelTypes[0];
  state.description.height = state.levels.levelSizes[0].height;
  state.description.width = state.levels.levelSizes[0].width;
  return kOk;
}

// The block stays locked for the whole import, since each row goes through the same address. If
// the lock fails, rowBuffer stays set and rowAddress null, which tells cleanUp to free without
// unlocking.
Result obtainRowBuffer(ImportState& state) {
  HostMemory* memory = state.memory;
  state.rowBuffer = memory->table->alloc(memory, state.description.rowBytes);
  if (!state.rowBuffer) return kErrOutOfMemory;
  state.rowAddress = static_cast<uint8_t*>(memory->table->lock(memory, state.rowBuffer));
  return state.rowAddress ? kOk : kErrOutOfMemory;
}

// Rows go out in ascending order, and the first result other than kOk ends the loop, whether it
// comes from the reader or the receptor.
Result deliverRows(ImportState& state, int32_t level) {
  const ImageDescription& description = state.description;
  PixelReceptor* receptor = state.receptor;
  for (int32_t row = 0; row < description.height; ++row) {
    Result result = state.reader->getRow(row, level, description, state.rowAddress);
    if (result == kOk) result = receptor->table->putRow(receptor, row, state.rowAddress, description.rowBytes);
    if (result != kOk) return result;
  }
  return kOk;
}

// Returns at the first failure and leaves whatever was obtained in state for cleanUp. The header
// is read before negotiate, which offers what it found, and the row buffer is sized only after the
// receptor has chosen.
Result runImport(ImportState& state, ImportAgentObject* agent) {
  HostServices* services = agent->head.instance->services;
  Result result = services->table->common.queryInterface(services, &kHostMemoryId,
                                                         reinterpret_cast<void**>(&state.memory));
  if (result != kOk) return result;
  result = openSourceStream(agent, &state.stream);
  if (result != kOk) return result;
  state.reader = new (std::nothrow) QdxReader;
  if (!state.reader) return kErrOutOfMemory;
  // The reader adds its own references to both objects, so those in state are still cleanUp's to
  // drop.
  state.reader->open(state.stream, state.memory);
  result = state.reader->readHeader(&state.description, &state.pixelTypeCount, state.pixelTypes, &state.levels);
  if (result != kOk) return result;
  result = negotiate(state);
  if (result != kOk) return result;
  // readHeader counted the row with the file's width and channels; the chosen width and pixel type
  // need a new count before the buffer is allocated.
  result = QdxReader::rowBytes(&state.description);
  if (result != kOk) return result;
  // A level with rows but no pixels has no tiles to read them from.
  if (state.description.width == 0 && state.description.height > 0) return kErrBadFormat;
  result = obtainRowBuffer(state);
  if (result != kOk) return result;
  result = state.receptor->table->begin(state.receptor, &state.description);
  if (result != kOk) return result;
  state.begun = true;
  int32_t level = 0;
  result = state.reader->findLevel(state.description, &level);
  if (result != kOk) return result;
  result = deliverRows(state, level);
  if (result != kOk) return result;
  // Cleared before the call, so that cleanUp doesn't call end a second time if this one fails.
  state.begun = false;
  return state.receptor->table->end(state.receptor);
}

Result cleanUp(ImportState& state, Result result) {
  // The result of this end is ignored, so the failure that stopped the import is the one reported.
  if (state.begun) state.receptor->table->end(state.receptor);
  // A kErrStop from any step counts as a finished import, not as an error.
  if (result == kErrStop) result = kOk;
  if (state.stream) {
    state.stream->table->close(state.stream);
    dropReference(state.stream);
  }
  // A reader found here has been opened, because runImport opens it right after creating it. Its
  // close frees the band buffer, so it must run before delete.
  if (state.reader) {
    state.reader->close();
    delete state.reader;
  }
  if (state.memory) {
    // The row block goes back before the reference to the memory service that owns it is dropped.
    if (state.rowBuffer) {
      if (state.rowAddress) state.memory->table->unlock(state.memory, state.rowBuffer);
      state.memory->table->free(state.memory, state.rowBuffer);
    }
    dropReference(state.memory);
  }
  return result;
}

}  // namespace

// Another receptor id is refused before anything is obtained, so that path needs no clean-up.
Result QDX_CALL importTo(ImportAgent* self, PixelReceptor* receptor, const Guid* receptorId) {
  if (!sameGuid(*receptorId, kPixelReceptorId)) return kErrFailed;
  ImportState state;
  state.receptor = receptor;
  Result result = runImport(state, fromImportAgent(self));
  return cleanUp(state, result);
}

// The stream streamFromData hands over carries the one reference the import
// needs; the clean-up releases it once.
Result openSourceStream(ImportAgentObject* agent, HostStream** out) {
  *out = nullptr;
  if (!agent->importSource) return kErrOutOfMemory;
  HostServices* services = agent->head.instance->services;
  HostFileServices* fileServices = nullptr;
  HostFormatRegistry* formats = nullptr;
  HostStream* stream = nullptr;
  // formatId is only a placeholder until formatIdByName fills it in, so that lookup must come
  // before streamFromData.
  FormatDescriptor descriptor = {0, nullptr, 1, -1, 0x7FFFFFFF};
  Result result = createService(services, kFileServicesId, &fileServices);
  if (result == kOk) result = createService(services, kFormatRegistryId, &formats);
  if (result == kOk) result = formats->table->formatIdByName(formats, kQdxFormatName, &descriptor);
  if (result == kOk) result = fileServices->table->streamFromData(fileServices, agent->importSource, &descriptor,
                                                                   &stream);
  if (result == kOk) {
    result = stream->table->open(stream, kStreamReadAccess, kStreamReadMode);
    // The caller never sees a stream that failed to open, so its reference has to be dropped here.
    if (result != kOk) dropReference(stream);
  }
  if (result == kOk) *out = stream;
  dropReference(formats);
  dropReference(fileServices);
  return result;
}
