// Tiles of a QDX file read straight from disk: the header once, then for each
// tile only its directory entry and its records, with positioned reads, so
// that several threads may read tiles of one file at once.
#pragma once

#include <cstdint>
#include <string>

#include "qdx/geometry.h"
#include "qdx/header.h"
#include "tool/positioned_file.h"

class QdxTileReader {
 public:
  // Reads and checks the header: version 100, a known colour mode with the
  // channels it needs, a size of at least 1 x 1, a directory inside the file.
  bool open(const std::string& path, std::string* error);

  const QdxHeader& header() const { return header_; }
  int64_t fileBytes() const { return file_.size(); }
  // Channels each tile delivers: the colour model's, and alpha where the file has it.
  int32_t planeCount() const { return planeCount_; }
  bool hasAlpha() const { return hasAlpha_; }

  // Decodes the first planeCount() records of tile (column, row) of level into
  // `planes`, planeCount() planes of kPlaneBytes each. Out-of-range tiles and
  // every fault of the file's content give false with the reason.
  bool readTile(int32_t level, int32_t column, int32_t row, uint8_t* planes, std::string* error) const;

 private:
  bool readRecord(int64_t* at, uint8_t* plane, std::string* error) const;
  bool readRuns(int64_t at, int32_t runCount, uint8_t* plane, std::string* error) const;

  PositionedFile file_;
  QdxHeader header_ = {};
  int32_t planeCount_ = 0;
  bool hasAlpha_ = false;
};
