// Whether two paths name one file, whatever links, `..` or spelling lead to
// it: the device and file number natively, the volume and file index on Windows.
#pragma once

#include <cstdint>
#include <string>

struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
};

// False when `path` names nothing that exists (or nothing that can be asked).
bool identifyFile(const std::string& path, FileIdentity* identity);

// True only when both exist and are one file. "-" as `source` is standard
// input, which may be a file redirected from the very path written.
bool sameFile(const std::string& path, const std::string& source);
