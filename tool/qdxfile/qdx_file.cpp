#include "tool/qdxfile/qdx_file.h"

#include <algorithm>
#include <cstring>

#include "qdx/acceptance.h"
#include "tool/qdxfile/finding_text.h"

namespace {

bool truncation(FindingCode code) {
  return code == kFindingShortHeader || code == kFindingDirectoryPastEnd || code == kFindingEntryPastEnd ||
         code == kFindingRecordPastEnd;
}

bool ofTheHeader(FindingCode code) { return code >= kFindingShortHeader && code <= kFindingResolutionUnit; }

}  // namespace

Finding fileRefusal(const QdxHeader& header, int64_t bytes) {
  if (bytes < kHeaderBytes) return sizeRefusal(header, bytes);
  Finding refusal = headerRefusal(header);
  return refusal.code ? refusal : sizeRefusal(header, bytes);
}

bool readQdxHeader(const std::string& path, QdxFile* qdx, std::string* error) {
  if (!qdx->file.open(path, error)) return false;
  uint8_t bytes[kHeaderBytes] = {};
  size_t got = static_cast<size_t>(std::min<int64_t>(qdx->bytes(), kHeaderBytes));
  if (!qdx->file.readAt(0, bytes, got, error)) return false;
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
  if (qdx.bytes() == 0) return name + " is empty (0 bytes), not a QDX file";
  if (finding.code == kFindingSourceFailed) {
    return "cannot read " + name + " at offset " + std::to_string(finding.where) + ": " +
           PositionedFile::errorText(-finding.value);
  }
  FindingContext context = {&qdx.header, qdx.bytes(), tile};
  if (ofTheHeader(finding.code) && !qdx.signatureMatches) {
    return name + " is not a QDX file: " + findingText({kFindingSignature, 0, 0, -1}, context);
  }
  const char* verdict = truncation(finding.code) ? " is truncated: " : ofTheHeader(finding.code) ? " is not a QDX file: "
                                                                                                  : " is damaged: ";
  return name + verdict + findingText(finding, context);
}
