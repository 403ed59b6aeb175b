/*
 * Loads a plug-in into the host and holds one instance of its class, which the destructor gives
 * back while the host member still exists.
 */
#include "tool/plugin_session.h"

PluginSession::~PluginSession() {
  if (instance_) host_.releaseInstance(instance_);
}

bool PluginSession::open(const std::string& path, std::string* error) {
  // Set before loading, so the messages name the path really used, even the default.
  path_ = path.empty() ? refhost::defaultPluginPath() : path;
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

std::string describeFailure(const std::string& what, Result code) { return what + ": " + refhost::resultName(code); }
