// The plug-in loaded into the reference host, with one instance of its class:
// what every conversion and `qdx plugin` talk to.
#pragma once

#include <string>

#include "refhost/refhost.h"

class PluginSession {
 public:
  PluginSession() = default;
  ~PluginSession();
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  // Loads `path` (the default build when empty) and makes an instance.
  bool open(const std::string& path, std::string* error);

  refhost::Host& host() { return host_; }
  ComponentInstance* instance() { return instance_; }
  const std::string& path() const { return path_; }

 private:
  refhost::Host host_;
  ComponentInstance* instance_ = nullptr;
  std::string path_;
};

// "WHAT: kErrBadFormat".
std::string describeFailure(const std::string& what, Result code);
