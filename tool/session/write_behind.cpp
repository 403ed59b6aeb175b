#include "tool/session/write_behind.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// Three blocks: one filling, one queued, one being written.
constexpr size_t kBlockCount = 3;
constexpr size_t kBlockBytes = size_t(1) << 20;
// While a sink writes a band it gathered, the rows that come meanwhile wait
// in blocks beyond the three: as many as the band has rows, up to this many.
// On a 20000-pixel-wide pyramid the import took a fifth less time with them.
constexpr size_t kMostBandBlocks = 16;

// The blocks to hold for a sink that gathers `gathered` rows of `height`.
size_t blockCountFor(int32_t gathered, int32_t height, int32_t rowsPerBlock) {
  size_t band = size_t(std::clamp(gathered, 1, height));
  if (band == 1) return kBlockCount;
  return kBlockCount + std::min(kMostBandBlocks, (band + size_t(rowsPerBlock) - 1) / size_t(rowsPerBlock));
}

}  // namespace

WriteBehind::~WriteBehind() { stop(); }

bool WriteBehind::begin(const ImageInfo& info, std::string* error) {
  if (!sink_->begin(info, error)) return false;
  rowBytes_ = size_t(info.width) * size_t(layoutBytes(info.layout));
  if (rowBytes_ == 0 || info.height <= 0) return true;
  rowsPerBlock_ = static_cast<int32_t>(std::clamp<size_t>(kBlockBytes / rowBytes_, 1, size_t(info.height)));
  try {
    blocks_.resize(blockCountFor(sink_->rowsGathered(), info.height, rowsPerBlock_));
    for (Block& block : blocks_) block.bytes.resize(rowBytes_ * size_t(rowsPerBlock_));
    for (Block& block : blocks_) free_.push_back(&block);
    writer_ = std::thread(&WriteBehind::writeBlocks, this);
  } catch (const std::exception&) {
    // No memory or no thread for it: the rows go straight to the sink.
    free_.clear();
    blocks_.clear();
  }
  return true;
}

bool WriteBehind::putRow(int32_t row, const uint8_t* data, std::string* error) {
  if (!writer_.joinable()) return sink_->putRow(row, data, error);
  if (!filling_) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || !free_.empty(); });
    if (failed_) {
      *error = failure_;
      return false;
    }
    filling_ = free_.front();
    free_.pop_front();
    filling_->firstRow = row;
    filling_->rows = 0;
  }
  std::memcpy(filling_->bytes.data() + size_t(filling_->rows) * rowBytes_, data, rowBytes_);
  if (++filling_->rows == rowsPerBlock_) {
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(filling_);
    filling_ = nullptr;
    changed_.notify_all();
  }
  return true;
}

bool WriteBehind::end(std::string* error) {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (filling_) full_.push_back(filling_);
      filling_ = nullptr;
      finishing_ = true;
      changed_.notify_all();
    }
    writer_.join();
    if (failed_) {
      *error = failure_;
      return false;
    }
  }
  return sink_->end(error);
}

void WriteBehind::writeBlocks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || finishing_ || !full_.empty(); });
    if (stopping_ || full_.empty()) return;
    Block* block = full_.front();
    full_.pop_front();
    lock.unlock();
    std::string error;
    bool written = sink_->putRows(block->firstRow, block->rows, block->bytes.data(), rowBytes_, &error);
    lock.lock();
    free_.push_back(block);
    if (!written) {
      failed_ = true;
      failure_ = error;
    }
    changed_.notify_all();
    if (!written) return;
  }
}

void WriteBehind::stop() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  writer_.join();
}
