// A QDX file opened for the tool's own readers (serve, the import's
// diagnosis, regions, levels): its header is read and judged by the codec's
// rule before any long walk, and what the rule refuses is said in one way
// whichever command reads it.
#pragma once

#include <cstdint>
#include <string>

#include "qdx/finding.h"
#include "qdx/header.h"
#include "tool/qdxfile/file_source.h"
#include "tool/qdxfile/positioned_file.h"

struct QdxFile {
  PositionedFile file;
  QdxHeader header = {};
  bool signatureMatches = false;  // as far as the file's bytes go

  int64_t bytes() const { return file.size(); }
  FileSource source() const { return fileSource(file); }
};

// Opens `path` and reads as much of the header as the file holds. False only
// when the file cannot be opened or read.
bool readQdxHeader(const std::string& path, QdxFile* qdx, std::string* error);
// The same, and false with the reason when the codec refuses the header or its
// claims on the file's size.
bool openQdxFile(const std::string& path, QdxFile* qdx, std::string* error);

// What the codec refuses in the header of a file of `bytes` bytes, or in its
// claims on that size; kNoFinding when taken.
Finding fileRefusal(const QdxHeader& header, int64_t bytes);

// "'PATH' is truncated: ...", "'PATH' is damaged: ...", "'PATH' is not a QDX
// file: ...", as the finding is. `tile` names the tile of an entry or record finding.
std::string refusalMessage(const QdxFile& qdx, const Finding& finding, const std::string& tile = "");
