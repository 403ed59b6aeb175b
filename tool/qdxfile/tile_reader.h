// Tiles of a QDX file read straight from disk: the header once, then for each
// tile only its directory entry and its records, with positioned reads, so
// that several threads may read tiles of one file at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qdx/geometry.h"
#include "qdx/header.h"
#include "tool/qdxfile/positioned_file.h"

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
  // The bytes behind a tile's directory entry, read in one positioned read:
  // as many as its planes take when stored raw, or up to the end of the file.
  struct ReadAhead {
    int64_t start = 0;
    std::vector<uint8_t> bytes;
  };
  // `count` bytes at `at`: from the read-ahead where it holds them, else read
  // into `scratch`.
  const uint8_t* bytesAt(const ReadAhead& ahead, int64_t at, int32_t count, std::vector<uint8_t>* scratch,
                         std::string* error) const;
  bool readRecord(const ReadAhead& ahead, int64_t* at, uint8_t* plane, std::string* error) const;
  bool readRuns(const ReadAhead& ahead, int64_t at, int32_t runCount, uint8_t* plane, std::string* error) const;

  PositionedFile file_;
  QdxHeader header_ = {};
  int32_t planeCount_ = 0;
  bool hasAlpha_ = false;
};
