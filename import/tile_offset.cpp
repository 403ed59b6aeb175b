/*
 * Looks up one directory entry by computing its position from the header, seeking there and
 * reading four bytes as an int32.
 */
#include "import/tile_offset.h"

#include "host/stream.h"
#include "host/read_exactly.h"
#include "qdx/geometry.h"
#include "qdx/little_endian.h"

Result readTileOffset(const QdxHeader& header, HostStream* stream, int32_t level, int32_t column, int32_t row,
                      int32_t* offset) {
  int64_t position = tileEntryPosition(header, level, column, row);
  // Tested in 64 bits before the cast below, which would cut a larger position down to a wrong
  // one.
  if (position + 4 > kMaxFileBytes) return kErrBadFormat;
  Result result = stream->table->setPosition(stream, static_cast<int32_t>(position));
  if (result != kOk) return result;
  uint8_t entry[4];
  result = readExactly(stream, entry, 4);
  if (result != kOk) return result;
  *offset = readInt32(entry);
  return kOk;
}
