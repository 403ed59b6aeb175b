// Stream bytes kept in a StreamData that outlives the stream.
#include <cstring>
#include <new>

#include "refhost/stream_backend.h"

namespace refhost {

namespace {

// Implements the stream backend over a shared byte vector, so that whoever else holds the
// StreamData can see what was written after the backend is gone. Opening, closing and flushing
// have nothing to do.
class MemoryBackend : public StreamBackend {
 public:
  explicit MemoryBackend(std::shared_ptr<StreamData> data) : data_(std::move(data)) {}

  Result open(bool) override { return kOk; }
  Result close() override { return kOk; }
  Result flush() override { return kOk; }
  int32_t size() const override { return static_cast<int32_t>(data_->bytes.size()); }

  int32_t readAt(int32_t position, uint8_t* buffer, int32_t count) override {
    int32_t end = size();
    if (position >= end) return 0;
    // A read is cut at the end: with 10 bytes stored, asking for 5 at position 8 copies 2.
    int32_t copied = count < end - position ? count : end - position;
    std::memcpy(buffer, data_->bytes.data() + position, static_cast<size_t>(copied));
    return copied;
  }

  Result writeAt(int32_t position, const uint8_t* buffer, int32_t count) override {
    size_t end = static_cast<size_t>(position) + static_cast<size_t>(count);
    try {
      // Writing past the end fills the gap with zeros: 4 bytes at position 15 of a 10-byte stream
      // make it 19 long, with bytes 10 to 14 zero.
      if (end > data_->bytes.size()) data_->bytes.resize(end, 0);
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    if (count > 0) std::memcpy(data_->bytes.data() + position, buffer, static_cast<size_t>(count));
    return kOk;
  }

 private:
  std::shared_ptr<StreamData> data_;
};

}  // namespace

std::unique_ptr<StreamBackend> memoryBackend(std::shared_ptr<StreamData> data) {
  if (!data) data = std::make_shared<StreamData>();
  return std::make_unique<MemoryBackend>(std::move(data));
}

}  // namespace refhost
