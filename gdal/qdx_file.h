// The QDX file behind a dataset and its overviews: the header read once, then
// tiles decoded on demand through the codec. Reads go through GDAL's virtual
// file layer, so /vsimem/ and the other virtual paths work as for any raster.
#pragma once

#include <cpl_vsi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qdx/geometry.h"
#include "qdx/header.h"

class QdxFile {
 public:
  // Takes `file` over. Null, with the reason in `error`, for a file that the
  // codec's acceptance rule refuses.
  static std::unique_ptr<QdxFile> open(VSILFILE* file, std::string* error);
  ~QdxFile();
  QdxFile(const QdxFile&) = delete;
  QdxFile& operator=(const QdxFile&) = delete;

  const QdxHeader& header() const { return header_; }
  // Channels each tile delivers: the colour model's, and alpha where the file has it.
  int32_t planeCount() const { return planeCount_; }
  bool hasAlpha() const { return hasAlpha_; }

  // Decodes the first planeCount() records of tile (column, row) of level into
  // `planes`, planeCount() planes of kPlaneBytes each.
  bool readTile(int32_t level, int32_t column, int32_t row, uint8_t* planes, std::string* error);

 private:
  explicit QdxFile(VSILFILE* file) : file_(file) {}
  bool readAt(int64_t offset, void* buffer, size_t count);

  VSILFILE* file_;
  int64_t fileBytes_ = 0;
  // A VSI handle keeps one position: a seek and its read go together.
  std::mutex lock_;
  QdxHeader header_ = {};
  int32_t planeCount_ = 0;
  bool hasAlpha_ = false;
};
