#include "host/stream.h"
#include "qdx/tile_record.h"

// Two writes, as readers that skip the kind byte rely on nothing else.
Result writeRawRecord(HostStream* stream, const uint8_t* plane) {
  const uint8_t kind = kTileRaw;
  int32_t written = 0;
  Result result = stream->table->write(stream, &kind, 1, &written);
  if (result != kOk) return result;
  return stream->table->write(stream, plane, kPlaneBytes, &written);
}
