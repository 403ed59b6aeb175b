/*
 * Keeps the plug-in loaded in a host together with one instance, and words failures for the user.
 * open must succeed before the instance is used, and describeFailure draws on what the host
 * recorded.
 */
#include "tool/session/plugin_session.h"

#include <cstring>

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;

// Rounds up, so that the --max-memory value suggested is enough: one byte over 256 MiB gives 257.
int64_t wholeMiB(int64_t bytes) { return (bytes + kMiB - 1) / kMiB; }

}  // namespace

PluginSession::PluginSession() : host_(refhost::Profile::Production) {}

PluginSession::~PluginSession() {
  // The body runs before the members are destroyed, so the host still exists to take the instance
  // back.
  if (instance_) host_.releaseInstance(instance_);
}

bool PluginSession::open(const std::string& plugin, int64_t memoryCeiling, std::string* error) {
  path_ = plugin.empty() ? refhost::defaultPluginPath() : plugin;
  host_.setMemoryCeiling(memoryCeiling);
  std::string why;
  if (!host_.load(path_, &why)) {
    *error = "cannot load the plug-in '" + path_ + "': " + why;
    return false;
  }
  instance_ = host_.newInstance();
  if (!instance_) {
    *error = "the plug-in '" + path_ + "' made no instance of its class";
    return false;
  }
  return true;
}

std::string PluginSession::describeFailure(const std::string& what, Result code) const {
  std::string name = refhost::resultName(code);
  refhost::MemoryRefusal refusal;
  // A refused allocation is reported ahead of a stream error.
  if (host_.memoryRefused(&refusal)) {
    return what + ": the file needs " + std::to_string(wholeMiB(refusal.held + refusal.asked)) +
           " MiB of memory at once, more than the " + std::to_string(host_.memoryCeiling() / kMiB) +
           " MiB allowed (--max-memory " + std::to_string(wholeMiB(refusal.held + refusal.asked)) + " or more would do) (" +
           name + ")";
  }
  if (host_.streamError() != 0) return what + ": " + std::strerror(host_.streamError()) + " (" + name + ")";
  return what + ": " + name;
}
