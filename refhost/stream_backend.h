// Where a HostStream's bytes live: host memory or a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "refhost/refhost.h"

namespace refhost {

class StreamBackend {
 public:
  virtual ~StreamBackend() = default;
  virtual Result open(bool forWriting) = 0;
  virtual Result close() = 0;
  virtual Result flush() = 0;
  virtual int32_t size() const = 0;
  // Copies up to count bytes from position; the number copied, or -1 on failure.
  virtual int32_t readAt(int32_t position, uint8_t* buffer, int32_t count) = 0;
  // Stores count bytes at position; a gap past the end reads as zeros.
  virtual Result writeAt(int32_t position, const uint8_t* buffer, int32_t count) = 0;
  // The system's errno of the last failure, 0 when there is no system below.
  virtual int error() const { return 0; }
};

std::unique_ptr<StreamBackend> memoryBackend(std::shared_ptr<StreamData> data);
// Null, with the system's errno in `error`, when the file can neither be read nor created.
std::unique_ptr<StreamBackend> fileBackend(const std::string& path, int* error);

}  // namespace refhost
