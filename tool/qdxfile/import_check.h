// What is wrong with a level of a QDX file that can't be imported, said before
// the plug-in reads its tiles and after it fails: the plug-in answers a file
// that ends too soon with kErrOutOfMemory, which tells a person nothing. Both
// judge by the codec's rule, and the check before bounds the work by it too:
// a file whose records would make the plug-in read far more than its pixels
// is refused before it starts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qdx/geometry.h"
#include "tool/formats/pixel_layout.h"
#include "tool/qdxfile/qdx_file.h"

// The records of each group an import of a file of `colorMode` reads in `layout`.
int32_t planesRead(int32_t colorMode, Layout layout);

// Every directory entry of `level`, and the kinds and lengths of the records
// that an import in `layout` reads from each group, each group once however
// many entries point at it: the first that the codec refuses, as a message.
bool checkLevelRecords(const QdxFile& qdx, int32_t level, Layout layout, std::string* error);

// The same check a tile row at a time, on a thread of its own that runs ahead
// of the import: the plug-in reads a band of tiles once `judged` has taken its
// row, so the import's reads are judged before they are made, yet the judging,
// a system call per record, costs the import no time of its own.
class LevelJudge {
 public:
  LevelJudge(const QdxFile& qdx, int32_t level, Layout layout);
  ~LevelJudge();  // stops the judging
  LevelJudge(const LevelJudge&) = delete;
  LevelJudge& operator=(const LevelJudge&) = delete;

  // Waits until tile rows 0 to `tileRow` are judged: false, with the message,
  // when the first refusal lies among them.
  bool judged(int32_t tileRow, std::string* error);

 private:
  void judgeAhead();
  // Judges the next tile row; by the thread, or by `judged` when there is none.
  bool judgeRow(std::string* refusal);

  const QdxFile& qdx_;
  const int32_t level_, planes_;
  const TileCounts counts_;
  const int64_t firstTile_;
  FileSource source_;
  std::vector<int64_t> judgedGroups_;  // offsets of groups walked, by slot
  std::vector<uint8_t> entries_;
  int32_t nextRow_ = 0;  // the judge's own
  std::atomic<int32_t> rowsTaken_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool refused_ = false, stopping_ = false;
  std::string refusal_;
  std::thread thread_;  // not started: `judged` judges
};

// After the plug-in refused `level`: the first tile of it, in the order the
// import reads them, that the codec refuses, and why.
bool findLevelFault(const QdxFile& qdx, int32_t level, Layout layout, std::string* finding);
