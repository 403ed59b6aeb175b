#include "tool/level_import.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "frame/ids.h"
#include "qdx/header.h"

namespace {

// Said beside kErrBadFormat, since the plug-in itself doesn't look at the signature.
std::string signatureHint(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= static_cast<size_t>(kHeaderBytes) && std::memcmp(bytes.data(), kQdxMagic, kMagicBytes) == 0) {
    return "";
  }
  return " (it is not a QDX file: it does not begin with the QDX signature)";
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) *error = "cannot read '" + path + "': " + std::strerror(errno);
  return !failed;
}

bool importLevel(PluginSession& session, const std::string& path, const LevelRequest& request, Progress* progress,
                 LevelOutcome* outcome, std::string* error) {
  auto data = std::make_shared<refhost::StreamData>();
  if (!readWholeFile(path, &data->bytes, error)) return false;
  refhost::Host& host = session.host();
  ImportAgent* agent = nullptr;
  Result result = host.create(session.instance(), kImportAgentId, &agent);
  if (result != kOk) {
    *error = describeFailure("the plug-in made no ImportAgent", result);
    return false;
  }
  void* dataObject = host.newDataObject(data);
  PixelReceptor* receptor = newLevelReceptor(request, outcome, progress);
  result = agent->table->setSource(agent, dataObject);
  bool setSourceFailed = result != kOk;
  if (!setSourceFailed) result = agent->table->importTo(agent, receptor, &kPixelReceptorId);
  if (progress) progress->finish();
  release(receptor);
  release(agent);
  host.releaseDataObject(dataObject);
  if (result != kOk) {
    if (!outcome->refusal.empty()) {
      *error = "cannot import '" + path + "': " + outcome->refusal;
    } else if (!outcome->violation.empty()) {
      *error = describeFailure("cannot import '" + path + "': the plug-in broke the exchange: " + outcome->violation,
                               result);
    } else {
      *error = describeFailure(std::string(setSourceFailed ? "cannot hand '" : "cannot import '") + path +
                                   (setSourceFailed ? "' to the ImportAgent" : "'"),
                               result) +
               (result == kErrBadFormat ? signatureHint(data->bytes) : "");
    }
    return false;
  }
  if (!outcome->ended) {
    *error = "cannot import '" + path + "': the plug-in reported success without ending the image";
    return false;
  }
  return true;
}
