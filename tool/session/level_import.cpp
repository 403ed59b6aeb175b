/*
 * Imports one level by joining three parties: the plug-in's ImportAgent decodes the file, a
 * receptor picks the level and checks the rows, and a WriteBehind passes them to the caller's
 * sink. The file is also opened here directly, so that its records can be judged ahead of the
 * plug-in's reading. What went wrong on the way is gathered in `outcome`, because the agent itself
 * returns no more than a code.
 */
#include "tool/session/level_import.h"

#include <memory>

#include "abi/ids.h"
#include "qdx/geometry.h"
#include "qdx/header.h"
#include "tool/qdxfile/import_check.h"
#include "tool/session/write_behind.h"

namespace {

// The level the request names, by number or by size; -1 for none.
int32_t requestedLevel(const QdxHeader& header, const LevelRequest& request) {
  if (!request.bySize) return request.level >= 0 && request.level < kLevelCount ? request.level : -1;
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(header, level);
    if (size.width == request.width && size.height == request.height) return level;
  }
  return -1;
}

}  // namespace

bool importLevel(PluginSession& session, const std::string& path, const LevelRequest& request, LevelSink* sink,
                 Progress* progress, LevelOutcome* outcome, std::string* error) {
  QdxFile qdx;
  if (!openQdxFile(path, &qdx, error)) return false;
  int32_t level = requestedLevel(qdx.header, request);
  LevelSize size = level >= 0 ? levelSize(qdx.header, level) : LevelSize{1, 1};
  if (size.width == 0 || size.height == 0) {  // which the plug-in refuses with kErrBadFormat
    *error = "level " + std::to_string(level) + " of '" + path + "' is " + std::to_string(size.width) + "x" +
             std::to_string(size.height) + " pixels, none to deliver; nothing written";
    return false;
  }
  // The records the import will read are judged by the codec's rule and work
  // bound before it reads them: each band's before the plug-in loads it.
  std::unique_ptr<LevelJudge> judge;
  // The caller's request is copied so that the two checks can be set on it. Both refer to locals
  // of this function, so the receptor must not call them after it returns.
  LevelRequest checked = request;
  checked.beforeRows = [&](Layout layout, std::string* fault) {
    if (level < 0) return true;
    judge = std::make_unique<LevelJudge>(qdx, level, layout);
    return judge->judged(0, fault);
  };
  // Rows are judged by band: rows 0 to kTileSide - 1 belong to band 0, and row kTileSide is the
  // first of band 1. With no judge made, the row passes.
  checked.beforeRow = [&](int32_t row, std::string* fault) { return !judge || judge->judged(row / kTileSide, fault); };
  refhost::Host& host = session.host();
  ImportAgent* agent = nullptr;
  Result result = host.create(session.instance(), kImportAgentId, &agent);
  if (result != kOk) {
    *error = session.describeFailure("the plug-in made no ImportAgent", result);
    return false;
  }
  void* dataObject = host.newFileDataObject(path);
  WriteBehind behind(sink);
  PixelReceptor* receptor = newLevelReceptor(checked, &behind, outcome, progress);
  result = agent->table->setSource(agent, dataObject);
  bool setSourceFailed = result != kOk;
  if (!setSourceFailed) result = agent->table->importTo(agent, receptor, &kPixelReceptorId);
  if (progress) progress->finish();
  release(receptor);
  release(agent);
  host.releaseDataObject(dataObject);
  if (result != kOk) {
    // The most direct cause comes first: the sink's error, a fault in the file, a declined offer,
    // then a broken exchange. The plug-in's code alone is the last resort.
    if (!outcome->sinkError.empty()) {
      *error = outcome->sinkError;
    } else if (!outcome->fileFault.empty()) {
      *error = outcome->fileFault;
    } else if (!outcome->refusal.empty()) {
      *error = "cannot import '" + path + "': " + outcome->refusal;
    } else if (!outcome->violation.empty()) {
      *error = session.describeFailure(
          "cannot import '" + path + "': the plug-in broke the exchange: " + outcome->violation, result);
    } else {
      *error = session.describeFailure(std::string(setSourceFailed ? "cannot hand '" : "cannot import '") + path +
                                   (setSourceFailed ? "' to the ImportAgent" : "'"),
                                       result);
      std::string finding;
      if ((result == kErrOutOfMemory || result == kErrBadFormat) && outcome->begun &&
          findLevelFault(qdx, level, outcome->info.layout, &finding)) {
        *error = finding;
      }
    }
    return false;
  }
  // `ended` is set once all rows have come and the sink has completed, so a success code without
  // it would leave an unfinished output.
  if (!outcome->ended) {
    *error = "cannot import '" + path + "': the plug-in reported success without ending the image";
    return false;
  }
  return true;
}
