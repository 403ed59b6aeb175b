// The plug-in loaded into the reference host, with one instance of its class:
// what every conversion and `qdx plugin` talk to. The host runs in its
// production profile, under the memory ceiling of --max-memory.
#pragma once

#include <cstdint>
#include <string>

#include "refhost/refhost.h"

class PluginSession {
 public:
  PluginSession();
  ~PluginSession();
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  // Loads the build at `plugin` (when empty, $QDX_PLUGIN's, else the one
  // beside the tool) under a ceiling of `memoryCeiling` bytes, and makes an instance.
  bool open(const std::string& plugin, int64_t memoryCeiling, std::string* error);

  refhost::Host& host() { return host_; }
  ComponentInstance* instance() { return instance_; }
  const std::string& path() const { return path_; }

  // "WHAT: kErrOutOfMemory", said with the cause the host saw where it saw
  // one: the memory ceiling ("WHAT: the file needs 300 MiB of memory at once,
  // more than the 256 MiB allowed (--max-memory 300 or more would do) (kErrOutOfMemory)") or the
  // system's error of a file ("WHAT: No space left on device (kErrFailed)").
  std::string describeFailure(const std::string& what, Result code) const;

 private:
  refhost::Host host_;
  ComponentInstance* instance_ = nullptr;
  std::string path_;
};
