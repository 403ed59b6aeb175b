// One table of odd and hostile files, for every reader of the format: the
// plug-in's import, the tool's readers, the GDAL driver. Each file is a 1 x 1
// image, so that level 0's one tile is all there is to read. The work bound is
// the one rule the plug-in goes without, and its file says so.
#pragma once

#include <cstdint>
#include <vector>

enum class Verdict {
  Read,        // every reader reads it
  Warned,      // every reader reads it; check warns that the writer never writes it so
  BadFormat,   // every reader refuses it: the plug-in with kErrBadFormat
  Truncated,   // every reader refuses it: the plug-in with kErrOutOfMemory (a short read)
  OverBound,   // the plug-in reads it; the tool's readers refuse the work it would cost
};

struct OddFile {
  const char* name;
  std::vector<uint8_t> bytes;
  Verdict verdict;
  const char* reason;  // a phrase of the tool's readers' message, or of check's warning
};

std::vector<OddFile> oddFiles();

inline bool readByAll(Verdict v) { return v == Verdict::Read || v == Verdict::Warned; }
