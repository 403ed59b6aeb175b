// The plug-in's PixelReceptor: what an export hands the host's image source.
// It picks the pixel type, then passes the image on to a QdxWriter.
#include <new>

#include "abi/ids.h"
#include "abi/pixel_receptor.h"
#include "host/services.h"
#include "host/stream.h"
#include "export/qdx_writer.h"
#include "frame/class_table.h"

namespace {

// The head must stay first for the casts. The stream is a held reference and the writer is owned.
// The calls build on each other: init supplies the stream, negotiate the pixel type, begin the
// writer, and putRow and end need that writer.
struct ExportReceptor {
  InterfaceObject head;
  HostStream* targetStream;
  // Filled in two steps: negotiate stores the pixel type and size, then begin copies the remaining
  // values, and the size again, from the sender's description.
  ImageDescription description;
  QdxWriter* writer;
  int32_t negotiated;  // 1 after a negotiation that succeeded
};

ExportReceptor* fromReceptor(PixelReceptor* self) { return reinterpret_cast<ExportReceptor*>(self); }

Result QDX_CALL init(PixelReceptor* self, const ReceptorInit* init) {
  ExportReceptor* receptor = fromReceptor(self);
  receptor->targetStream = init->stream;
  // This reference keeps the stream alive as long as the receptor; destroy drops it.
  if (receptor->targetStream) addReference(receptor->targetStream);
  return kOk;
}

Result QDX_CALL reservedOperation(PixelReceptor*, int32_t) { return kOk; }

// A count of zero or less finds nothing, so callers needn't test for an empty list.
bool offered(int32_t count, const int32_t* types, int32_t type) {
  for (int32_t i = 0; i < count; ++i) {
    if (types[i] == type) return true;
  }
  return false;
}

// With options the wanted type, falling back to RGB; without, the sender's
// first preference among the types the writer takes.
Result choosePixelType(ComponentInstance* instance, int32_t count, const int32_t* types, int32_t* chosen) {
  // With options set for alpha, an offer of CMYK then RGB yields RGB, because RGBA is missing.
  // Without options the same offer yields CMYK, the first type the writer takes.
  if (instance->optionsSet != 0) {
    int32_t wanted = instance->exportWithAlpha == 1 ? kPixelRgba : kPixelRgb;
    if (offered(count, types, wanted)) {
      *chosen = wanted;
      return kOk;
    }
    if (offered(count, types, kPixelRgb)) {
      *chosen = kPixelRgb;
      return kOk;
    }
    return kErrFailed;
  }
  // Replaces the agent's initial 0, so that startWriter tells the writer that no option decided
  // about alpha.
  instance->exportWithAlpha = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (types[i] == kPixelRgb || types[i] == kPixelRgba || types[i] == kPixelCmyk) {
      *chosen = types[i];
      return kOk;
    }
  }
  // Reached when only palette types, or none at all, were offered.
  return kErrFailed;
}

Result QDX_CALL negotiate(PixelReceptor* self, int32_t pixelTypeCount, int32_t* pixelTypes, int32_t sizeCount,
                          ImageSize* sizes, int32_t, int32_t modeCount, const int32_t* modes) {
  ExportReceptor* receptor = fromReceptor(self);
  // The size comes from element 0, which an empty list doesn't have.
  if (sizeCount <= 0) return kErrFailed;
  // Cleared first, so a renegotiation that fails also cancels an earlier success and begin
  // refuses.
  receptor->negotiated = 0;
  int32_t chosen = 0;
  Result result = choosePixelType(receptor->head.instance, pixelTypeCount, pixelTypes, &chosen);
  if (result != kOk) return result;
  // The answer goes back to the sender in element 0 of its own list. The element exists, since
  // choosePixelType fails on an empty list.
  pixelTypes[0] = chosen;
  receptor->description.pixelType = chosen;
  if (sizes[0].width <= 0 || sizes[0].height <= 0) return kErrFailed;
  receptor->description.height = sizes[0].height;
  receptor->description.width = sizes[0].width;
  // The sender has to list mode 0 among its modes, or the negotiation fails even with a usable
  // type and size.
  if (!offered(modeCount, modes, 0)) return kErrFailed;
  receptor->negotiated = 1;
  return kOk;
}

// Leaves out the pixel type, which begin has found equal to the negotiated one, and the palette
// fields, which stay zero from construct; none of the negotiable types uses a palette.
void copyDescription(const ImageDescription& from, ImageDescription* to) {
  to->height = from.height;
  to->width = from.width;
  to->firstResolution = from.firstResolution;
  to->secondResolution = from.secondResolution;
  to->rowBytes = from.rowBytes;
  to->channelsPerPixel = from.channelsPerPixel;
  to->bitsPerChannel = from.bitsPerChannel;
  to->reservedWord = from.reservedWord;
}

// The writer's release has to run before the delete. Nulling the pointer makes a second call do
// nothing and makes putRow and end refuse.
void dropWriter(ExportReceptor* receptor) {
  if (!receptor->writer) return;
  receptor->writer->release();
  delete receptor->writer;
  receptor->writer = nullptr;
}

Result startWriter(ExportReceptor* receptor, HostMemory* memory) {
  receptor->writer = new (std::nothrow) QdxWriter;
  if (!receptor->writer) return kErrOutOfMemory;
  receptor->writer->init(receptor->description, memory, receptor->targetStream,
                         receptor->head.instance->exportWithAlpha);
  // The header is written at once, so a stream that can't be written fails in begin, before any
  // row is sent. The writer is dropped then.
  Result result = receptor->writer->writeHeader();
  if (result != kOk) dropWriter(receptor);
  return result;
}

Result QDX_CALL begin(PixelReceptor* self, const ImageDescription* description) {
  ExportReceptor* receptor = fromReceptor(self);
  // The pixel type is checked against the negotiated one, so there must be one.
  if (!receptor->negotiated) return kErrFailed;
  HostServices* services = receptor->head.instance->services;
  HostMemory* memory = nullptr;
  Result result = services->table->common.queryInterface(services, &kHostMemoryId, reinterpret_cast<void**>(&memory));
  if (result != kOk) return result;
  // A sender that begins with another type than the one agreed is refused before a writer exists,
  // so nothing reaches the stream.
  if (description->pixelType != receptor->description.pixelType) {
    result = kErrFailed;
  } else {
    copyDescription(*description, &receptor->description);
    result = startWriter(receptor, memory);
  }
  release(memory);  // the writer holds its own
  return result;
}

Result QDX_CALL putRow(PixelReceptor* self, int32_t row, const uint8_t* data, int32_t byteCount) {
  ExportReceptor* receptor = fromReceptor(self);
  // No writer means that begin wasn't called or failed.
  if (!receptor->writer) return kErrFailed;
  return receptor->writer->putRow(row, data, byteCount);
}

Result QDX_CALL end(PixelReceptor* self) {
  ExportReceptor* receptor = fromReceptor(self);
  if (!receptor->writer) return kErrFailed;
  // The writer stays in place after finishing; destroy deletes it.
  return receptor->writer->finish();
}

void destroy(InterfaceObject* object) {
  auto* receptor = reinterpret_cast<ExportReceptor*>(object);
  dropReference(receptor->targetStream);
  dropWriter(receptor);
}

using ReceptorCommon = CommonOperations<PixelReceptor, destroy>;
// Same member order as PixelReceptorTable, which the host's source calls by position.
const PixelReceptorTable kTable = {ReceptorCommon::slots, init, reservedOperation, negotiate, begin, putRow, end};

Result construct(InterfaceObject* object) {
  auto* receptor = reinterpret_cast<ExportReceptor*>(object);
  object->table = &kTable;
  receptor->targetStream = nullptr;
  receptor->description = {};
  receptor->writer = nullptr;
  // A zeroed description already reads as kPixelRgb, whose code is 0, so this flag is what tells a
  // negotiated type from the initial one.
  receptor->negotiated = 0;
  return kOk;
}

}  // namespace

Result createPixelReceptor(ComponentInstance* instance, void** out) {
  return createObject(instance, sizeof(ExportReceptor), construct, destroy, out);
}
