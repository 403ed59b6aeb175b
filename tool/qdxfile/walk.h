// Walks a QDX file as it lies on disk, header, tile directory and every tile
// record, without the plug-in: what `qdx info` shows and `qdx check` judges,
// by the codec's rule. Errors are what the readers refuse; warnings are what
// the writer never writes though every reader takes it.
// The work is bounded by the file's real size, never by what its header
// claims: the directory is read in chunks, each distinct record is walked once
// however many entries point at it, and run data is read a chunk at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qdx/finding.h"
#include "qdx/header.h"

struct FileProblem {
  int64_t offset;  // where in the file the problem stands
  bool warning;    // the readers take it all the same
  std::string text;
};

struct RecordKinds {
  int64_t raw = 0;
  int64_t runLength = 0;
  int64_t solid = 0;
};

struct FileWalk {
  int64_t fileBytes = 0;
  bool headerRead = false;  // the file holds the 512 header bytes
  QdxHeader header = {};
  // Why no reader takes this file, "'PATH' is ...: ..." (the header, or its
  // claims on the file's size); empty when they do.
  std::string refused;
  int64_t totalTiles = 0;
  int64_t directoryEnd = 0;    // first byte after the directory the header implies
  int64_t entriesRead = 0;     // directory entries present in the file and read
  int64_t groupsWalked = 0;    // tiles whose group's every record is readable
  int64_t recordsWalked = 0;   // distinct records read, each once
  int64_t runBytesRead = 0;    // run data read, in bytes
  int64_t lowestGroup = -1, highestGroupEnd = -1;
  RecordKinds kinds;  // readable records, each counted once
  std::vector<FileProblem> problems;  // the first kMaxProblemsKept, in file order of discovery
  int64_t problemCount = 0;           // all of them
  int64_t warningCount = 0;           // those of them that are warnings
};

constexpr size_t kMaxProblemsKept = 1000;

// False only when the file cannot be opened or read (a directory, FIFO or
// device is refused so); problems of its content are in `walk`.
bool walkQdxFile(const std::string& path, FileWalk* walk, std::string* error);
