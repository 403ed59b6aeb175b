/*
 * Joins an opened file to the codec's tile functions and turns their findings into messages that
 * name the tile. open must succeed first, since it judges the header and sets the plane count that
 * readTile passes on. After that, calls change no member.
 */
#include "tool/qdxfile/tile_reader.h"

#include "qdx/acceptance.h"
#include "qdx/tile_reader.h"
#include "tool/qdxfile/finding_text.h"

bool QdxTileReader::open(const std::string& path, std::string* error) {
  if (!openQdxFile(path, &qdx_, error)) return false;
  // The :: reaches the codec's function; the plain name would find this class's member.
  hasAlpha_ = ::hasAlpha(qdx_.header);
  planeCount_ = fullPlaneCount(qdx_.header);
  return true;
}

bool QdxTileReader::readTile(int32_t level, int32_t column, int32_t row, uint8_t* planes, std::string* error) const {
  // Made anew in each call, so concurrent calls do not share a source.
  FileSource source = qdx_.source();
  Finding f = ::readTile(&source.head, qdx_.header, level, column, row, planeCount_, planes);
  if (f.code == kFindingNone) return true;
  *error = refusalMessage(qdx_, f, tileName(level, column, row));
  return false;
}

bool QdxTileReader::groupOffset(int32_t level, int32_t column, int32_t row, int64_t* offset,
                                std::string* error) const {
  FileSource source = qdx_.source();
  Finding f = readTileEntry(&source.head, qdx_.header, level, column, row, offset);
  if (f.code == kFindingNone) return true;
  *error = refusalMessage(qdx_, f, tileName(level, column, row));
  return false;
}
