#include "gdal/qdx_file.h"

#include <algorithm>
#include <vector>

#include "qdx/little_endian.h"
#include "qdx/tile_record.h"

std::unique_ptr<QdxFile> QdxFile::open(VSILFILE* file, std::string* error) {
  std::unique_ptr<QdxFile> qdx(new QdxFile(file));
  if (VSIFSeekL(file, 0, SEEK_END) != 0) {
    *error = "cannot find the file's size";
    return nullptr;
  }
  qdx->fileBytes_ = static_cast<int64_t>(VSIFTellL(file));
  uint8_t bytes[kHeaderBytes];
  if (qdx->fileBytes_ < kHeaderBytes || !qdx->readAt(0, bytes, sizeof bytes)) {
    *error = "the file is shorter than a QDX header";
    return nullptr;
  }
  decodeHeader(bytes, &qdx->header_);
  const QdxHeader& h = qdx->header_;
  int32_t least = 0;
  switch (h.colorMode) {
    case kColorRgb: least = 3; break;
    case kColorCmyk: least = 4; break;
    case kColorGrey: least = 1; break;
    default:
      *error = "colour mode " + std::to_string(h.colorMode) + ", not 0, 1 or 2";
      return nullptr;
  }
  if (h.version != kQdxVersion) {
    *error = "version " + std::to_string(h.version) + ", not 100";
    return nullptr;
  }
  if (h.channelCount < least || h.width < 1 || h.height < 1) {
    *error = "bad header";
    return nullptr;
  }
  qdx->hasAlpha_ = h.channelCount > least;
  qdx->planeCount_ = least + (qdx->hasAlpha_ ? 1 : 0);
  return qdx;
}

QdxFile::~QdxFile() { VSIFCloseL(file_); }

bool QdxFile::readAt(int64_t offset, void* buffer, size_t count) {
  std::lock_guard<std::mutex> hold(lock_);
  return VSIFSeekL(file_, static_cast<vsi_l_offset>(offset), SEEK_SET) == 0 &&
         VSIFReadL(buffer, 1, count, file_) == count;
}

bool QdxFile::readTile(int32_t level, int32_t column, int32_t row, uint8_t* planes, std::string* error) {
  uint8_t entry[4];
  if (!readAt(tileEntryPosition(header_, level, column, row), entry, 4)) {
    *error = "cannot read the directory entry";
    return false;
  }
  int64_t at = readInt32(entry);
  if (at < kHeaderBytes || at >= fileBytes_) {
    *error = "directory entry outside the file";
    return false;
  }
  std::vector<uint8_t> group(static_cast<size_t>(std::min<int64_t>(planeCount_ * kRawRecordBytes, fileBytes_ - at)));
  if (!readAt(at, group.data(), group.size())) {
    *error = "cannot read the group";
    return false;
  }
  int64_t used = 0;
  for (int32_t p = 0; p < planeCount_; ++p) {
    int32_t payload = 0;
    Result result = kOk;
    if (used >= int64_t(group.size()) ||
        !decodeHeldRecord(group.data() + used + 1, int64_t(group.size()) - used - 1, group[used],
                          planes + size_t(p) * kPlaneBytes, &payload, &result) ||
        result != kOk) {
      *error = "bad record";
      return false;
    }
    used += 1 + payload;
  }
  return true;
}
