// The QDX file behind a dataset and its overviews: the header read and judged
// once, then tiles decoded on demand by the codec's tile reader. Bytes come
// through GDAL's virtual file layer, so /vsimem/ and the other virtual paths
// work as for any raster.
#pragma once

#include <cpl_vsi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qdx/byte_source.h"
#include "qdx/finding.h"
#include "qdx/geometry.h"
#include "qdx/header.h"

// The tool has a QdxFile of its own: the driver's names stay apart from the
// tool's in any program that links both.
namespace qdxgdal {

class QdxFile;

// The codec's source over a VSI handle. A handle keeps one position, so a seek
// and its read go together under the file's lock.
struct VsiSource {
  ByteSource head;
  QdxFile* file;
};

class QdxFile {
 public:
  // Takes `handle` over. Null, with the tool's message in `error`, for a file
  // that the codec's acceptance rule refuses.
  static std::unique_ptr<QdxFile> open(VSILFILE* handle, const std::string& name, std::string* error);
  ~QdxFile();
  QdxFile(const QdxFile&) = delete;
  QdxFile& operator=(const QdxFile&) = delete;

  const QdxHeader& header() const { return header_; }
  // Channels each tile delivers: the colour model's, and alpha where the file has it.
  int32_t planeCount() const { return planeCount_; }
  bool hasAlpha() const { return hasAlpha_; }

  // Decodes tile (column, row) of level into `planes`, planeCount() planes of
  // kPlaneBytes each; false with the tool's message when the file can't give it.
  bool readTile(int32_t level, int32_t column, int32_t row, uint8_t* planes, std::string* error);

  // The source's read: the count read, or -1.
  int64_t readAt(int64_t offset, void* buffer, int64_t count);

 private:
  QdxFile(VSILFILE* handle, const std::string& name);
  int64_t readFile(int64_t offset, void* buffer, int64_t count);
  // "'NAME' is truncated: ...", as qdx says it.
  std::string refusalMessage(const Finding& finding, const std::string& tile) const;

  VSILFILE* handle_;
  std::string name_;
  bool signatureMatches_ = false;
  std::mutex lock_;
  VsiSource source_;
  QdxHeader header_ = {};
  int32_t planeCount_ = 0;
  bool hasAlpha_ = false;
  // A stretch of the tile directory, read ahead: GDAL reads tiles along rows,
  // and each tile's entry would otherwise cost a seek and a small read.
  int64_t directoryEnd_ = 0;
  int64_t windowStart_ = 0;
  std::vector<uint8_t> window_;
};

}  // namespace qdxgdal
