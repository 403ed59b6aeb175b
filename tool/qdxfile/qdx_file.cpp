/*
 * Opens a file, decodes its header, judges it with the codec's tests and words what they refuse.
 * readQdxHeader stops before the judging, so a damaged file can still be examined, while
 * openQdxFile goes on to refuse it. refusalMessage takes path, size and header from the QdxFile,
 * which must therefore have been filled first.
 */
#include "tool/qdxfile/qdx_file.h"

#include <algorithm>
#include <cstring>

#include "qdx/acceptance.h"
#include "tool/qdxfile/finding_text.h"

Finding fileRefusal(const QdxHeader& header, int64_t bytes) {
  // The fields a short file lacks are decoded from zeros, so its size is judged before
  // headerRefusal could blame them.
  if (bytes < kHeaderBytes) return sizeRefusal(header, bytes);
  Finding refusal = headerRefusal(header);
  return refusal.code ? refusal : sizeRefusal(header, bytes);
}

bool readQdxHeader(const std::string& path, QdxFile* qdx, std::string* error) {
  if (!qdx->file.open(path, error)) return false;
  uint8_t bytes[kHeaderBytes] = {};
  size_t got = static_cast<size_t>(std::min<int64_t>(qdx->bytes(), kHeaderBytes));
  if (!qdx->file.readAt(0, bytes, got, error)) return false;
  // Compares only the bytes present, so an empty file counts as matching.
  qdx->signatureMatches = std::memcmp(bytes, kQdxMagic, std::min(got, size_t(kMagicBytes))) == 0;
  decodeHeader(bytes, &qdx->header);
  return true;
}

bool openQdxFile(const std::string& path, QdxFile* qdx, std::string* error) {
  if (!readQdxHeader(path, qdx, error)) return false;
  Finding refusal = fileRefusal(qdx->header, qdx->bytes());
  if (refusal.code == kFindingNone) return true;
  *error = refusalMessage(*qdx, refusal);
  return false;
}

std::string refusalMessage(const QdxFile& qdx, const Finding& finding, const std::string& tile) {
  const std::string name = "'" + qdx.file.path() + "'";
  if (finding.code == kFindingSourceFailed) {
    // The finding carries the system's code negated: -5 stands for code 5.
    return "cannot read " + name + " at offset " + std::to_string(finding.where) + ": " +
           PositionedFile::errorText(-finding.value);
  }
  return name + " " + refusalText(finding, {&qdx.header, qdx.bytes(), tile}, qdx.signatureMatches);
}
