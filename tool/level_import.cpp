/*
 * Imports one level of a file by connecting the plug-in's ImportAgent to a receptor made by the
 * tool. The agent gets the file as a data object from the host, then pushes the image into the
 * receptor, which fills the caller's LevelOutcome. Result codes and the outcome are judged
 * together afterwards, once the objects have been released.
 */
#include "tool/level_import.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/ids.h"
#include "qdx/header.h"

namespace {

// Said beside kErrBadFormat, since the plug-in itself doesn't look at the signature.
std::string signatureHint(const std::string& path) {
  uint8_t magic[kMagicBytes] = {};
  FILE* file = std::fopen(path.c_str(), "rb");
  size_t got = file ? std::fread(magic, 1, sizeof magic, file) : 0;
  if (file) std::fclose(file);
  // A file shorter than the signature fails the length test and gets the hint too.
  if (got == sizeof magic && std::memcmp(magic, kQdxMagic, kMagicBytes) == 0) return "";
  return " (it is not a QDX file: it does not begin with the QDX signature)";
}

// Says why the file can't be read before the plug-in is asked to.
bool readable(const std::string& path, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

}  // namespace

bool importLevel(PluginSession& session, const std::string& path, const LevelRequest& request, Progress* progress,
                 LevelOutcome* outcome, std::string* error) {
  if (!readable(path, error)) return false;
  refhost::Host& host = session.host();
  ImportAgent* agent = nullptr;
  Result result = host.create(session.instance(), kImportAgentId, &agent);
  // Nothing else has been made yet, so this return has nothing to release.
  if (result != kOk) {
    *error = session.describeFailure("the plug-in made no ImportAgent", result);
    return false;
  }
  void* dataObject = host.newFileDataObject(path);
  PixelReceptor* receptor = newLevelReceptor(request, outcome, progress);
  result = agent->table->setSource(agent, dataObject);
  // Remembered because result is reused by importTo, and the message must say which of the two
  // steps failed.
  bool setSourceFailed = result != kOk;
  if (!setSourceFailed) result = agent->table->importTo(agent, receptor, &kPixelReceptorId);
  if (progress) progress->finish();
  // Reached on success and failure alike, so neither path leaks. The outcome belongs to the caller
  // and stays valid without the receptor.
  release(receptor);
  release(agent);
  host.releaseDataObject(dataObject);
  if (result != kOk) {
    // The most specific reason wins: the receptor's own refusal, then a broken row sequence, then
    // the bare result code.
    if (!outcome->refusal.empty()) {
      *error = "cannot import '" + path + "': " + outcome->refusal;
    } else if (!outcome->violation.empty()) {
      *error = session.describeFailure(
          "cannot import '" + path + "': the plug-in broke the exchange: " + outcome->violation, result);
    } else {
      *error = session.describeFailure(std::string(setSourceFailed ? "cannot hand '" : "cannot import '") + path +
                                           (setSourceFailed ? "' to the ImportAgent" : "'"),
                                       result) +
               (result == kErrBadFormat ? signatureHint(path) : "");
    }
    return false;
  }
  // kOk alone isn't enough: without the end of the image the raster may be incomplete.
  if (!outcome->ended) {
    *error = "cannot import '" + path + "': the plug-in reported success without ending the image";
    return false;
  }
  return true;
}
