// A level sink that writes behind the import: the plug-in's thread copies each
// row into a block, and a thread of the tool's own hands full blocks to the
// sink, so that the plug-in decodes the next band while the last one is
// written. A few blocks of about a MiB each bound what is held, and for a
// sink that gathers a band before it writes it, at most a band's more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/session/level_receptor.h"

class WriteBehind : public LevelSink {
 public:
  explicit WriteBehind(LevelSink* sink) : sink_(sink) {}
  // Stops the writer: rows not yet written by then are dropped.
  ~WriteBehind() override;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The sink begins and ends on the caller's thread; its rows are written on
  // the writer's, one block at a time and in order. A row the sink refuses
  // stops the writing, and the next row or the end answers its error.
  bool begin(const ImageInfo& info, std::string* error) override;
  bool putRow(int32_t row, const uint8_t* data, std::string* error) override;
  bool end(std::string* error) override;

 private:
  struct Block {
    std::vector<uint8_t> bytes;
    int32_t firstRow = 0;
    int32_t rows = 0;
  };

  void writeBlocks();
  void stop();

  LevelSink* sink_;
  size_t rowBytes_ = 0;
  int32_t rowsPerBlock_ = 0;
  std::vector<Block> blocks_;
  Block* filling_ = nullptr;  // the caller's alone
  std::deque<Block*> full_, free_;
  bool finishing_ = false, stopping_ = false, failed_ = false;
  std::string failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread writer_;  // not started: rows go straight to the sink
};
