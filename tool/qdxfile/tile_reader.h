// Tiles of a QDX file read straight from disk through the codec's bounded
// tile reader: the header once, then for each tile only its directory entry
// and its records, with positioned reads, so that several threads may read
// tiles of one file at once.
#pragma once

#include <cstdint>
#include <string>

#include "qdx/geometry.h"
#include "qdx/header.h"
#include "tool/qdxfile/qdx_file.h"

class QdxTileReader {
 public:
  // Opens the file and takes its header by the codec's rule.
  bool open(const std::string& path, std::string* error);

  const QdxHeader& header() const { return qdx_.header; }
  int64_t fileBytes() const { return qdx_.bytes(); }
  // Channels each tile delivers: the colour model's, and alpha where the file has it.
  int32_t planeCount() const { return planeCount_; }
  bool hasAlpha() const { return hasAlpha_; }

  // Decodes the first planeCount() records of tile (column, row) of level into
  // `planes`, planeCount() planes of kPlaneBytes each. Out-of-range tiles and
  // every fault of the file's content give false with the reason.
  bool readTile(int32_t level, int32_t column, int32_t row, uint8_t* planes, std::string* error) const;
  // Where the directory entry of the tile points: tiles of one group decode alike.
  bool groupOffset(int32_t level, int32_t column, int32_t row, int64_t* offset, std::string* error) const;

 private:
  QdxFile qdx_;
  int32_t planeCount_ = 0;
  bool hasAlpha_ = false;
};
