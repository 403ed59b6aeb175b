/*
 * Opening measures the file, then decodes and judges its header; tiles are decoded later, on
 * request. The codec reads through a byte source whose callback leads back to readAt, which
 * answers small reads inside the tile directory from a window in memory and passes the rest to the
 * handle. The window and the handle's position share one lock.
 */
#include "gdal/qdx_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "qdx/acceptance.h"
#include "qdx/geometry.h"
#include "qdx/tile_reader.h"
#include "tool/qdxfile/finding_text.h"
#include "tool/qdxfile/qdx_file.h"

namespace qdxgdal {

namespace {

constexpr int64_t kWindowBytes = 16384;  // 4096 directory entries

// The cast in fromSource holds only while head is the first member.
static_assert(std::is_standard_layout_v<VsiSource> && offsetof(VsiSource, head) == 0);

VsiSource* fromSource(ByteSource* source) { return reinterpret_cast<VsiSource*>(source); }

int64_t readVsi(ByteSource* source, int64_t offset, void* buffer, int64_t count) {
  return fromSource(source)->file->readAt(offset, buffer, count);
}

const ByteSourceTable kVsiSourceTable = {readVsi};

}  // namespace

QdxFile::QdxFile(VSILFILE* handle, const std::string& name)
    : handle_(handle), name_(name), source_{{&kVsiSourceTable, 0}, this} {}

QdxFile::~QdxFile() { VSIFCloseL(handle_); }

std::unique_ptr<QdxFile> QdxFile::open(VSILFILE* handle, const std::string& name, std::string* error) {
  // The object owns the handle from here on, so the early returns below close it too.
  std::unique_ptr<QdxFile> file(new QdxFile(handle, name));
  if (VSIFSeekL(handle, 0, SEEK_END) != 0) {
    *error = "cannot find the size of '" + name + "'";
    return nullptr;
  }
  file->source_.head.size = static_cast<int64_t>(VSIFTellL(handle));
  uint8_t bytes[kHeaderBytes] = {};
  // Stands unless all header bytes arrive: a file of 100 bytes is refused with the value 100.
  Finding refusal = {kFindingShortHeader, 0, file->source_.head.size, -1};
  int64_t got = file->readAt(0, bytes, kHeaderBytes);
  // Compares just the bytes that arrived; after an empty or failed read that is none, which counts
  // as a match.
  file->signatureMatches_ = std::memcmp(bytes, kQdxMagic, size_t(std::clamp<int64_t>(got, 0, kMagicBytes))) == 0;
  if (got == kHeaderBytes) {
    decodeHeader(bytes, &file->header_);
    refusal = fileRefusal(file->header_, file->source_.head.size);
  } else if (got < 0) {
    refusal = {kFindingSourceFailed, 0, got, -1};
  }
  if (refusal.code) {
    *error = file->refusalMessage(refusal, "");
    return nullptr;
  }
  file->planeCount_ = fullPlaneCount(file->header_);
  file->hasAlpha_ = ::hasAlpha(file->header_);
  // fileRefusal has seen the whole directory lie in the file.
  file->directoryEnd_ = directoryEnd(file->header_);
  return file;
}

int64_t QdxFile::readAt(int64_t offset, void* buffer, int64_t count) {
  std::lock_guard<std::mutex> hold(lock_);
  if (offset < 0 || count < 0) return -1;
  // directoryEnd_ is still 0 while open reads the header, so that read goes straight to the file.
  if (offset < kHeaderBytes || offset + count > directoryEnd_ || count > kWindowBytes) {
    return readFile(offset, buffer, count);
  }
  int64_t windowEnd = windowStart_ + int64_t(window_.size());
  if (offset < windowStart_ || offset + count > windowEnd) {
    // The new window starts at the missed offset and stops at the directory's end: with the end at
    // 20512, a miss at 10512 loads 10000 bytes. The checks above ensure that it covers the whole
    // request.
    window_.resize(static_cast<size_t>(std::min(kWindowBytes, directoryEnd_ - offset)));
    windowStart_ = offset;
    if (readFile(offset, window_.data(), int64_t(window_.size())) != int64_t(window_.size())) {
      window_.clear();  // the file changed under us: its own answer to this read, then
      return readFile(offset, buffer, count);
    }
  }
  std::memcpy(buffer, window_.data() + (offset - windowStart_), static_cast<size_t>(count));
  return count;
}

// The caller holds lock_, since the seek and the read must not be separated. A read cut short by
// the end of the file returns its smaller count.
int64_t QdxFile::readFile(int64_t offset, void* buffer, int64_t count) {
  if (VSIFSeekL(handle_, static_cast<vsi_l_offset>(offset), SEEK_SET) != 0) return -1;
  return static_cast<int64_t>(VSIFReadL(buffer, 1, static_cast<size_t>(count), handle_));
}

bool QdxFile::readTile(int32_t level, int32_t column, int32_t row, uint8_t* planes, std::string* error) {
  // lock_ must not be held here: the source's reads take it in readAt, and the mutex isn't
  // recursive.
  Finding finding = ::readTile(&source_.head, header_, level, column, row, planeCount_, planes);
  if (!refuses(finding.code)) return true;
  *error = refusalMessage(finding, tileName(level, column, row));
  return false;
}

std::string QdxFile::refusalMessage(const Finding& finding, const std::string& tile) const {
  if (finding.code == kFindingSourceFailed) return "cannot read '" + name_ + "' at offset " + std::to_string(finding.where);
  return "'" + name_ + "' " + refusalText(finding, {&header_, source_.head.size, tile}, signatureMatches_);
}

}  // namespace qdxgdal
