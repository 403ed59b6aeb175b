// What is wrong with a QDX file that can't be imported, said before the
// plug-in is asked and after it fails: the plug-in answers a file that ends
// too soon with kErrOutOfMemory, which tells a person nothing.
#pragma once

#include <cstdint>
#include <string>

#include "qdx/header.h"
#include "tool/formats/pixel_layout.h"
#include "tool/qdxfile/positioned_file.h"

struct QdxFileFacts {
  PositionedFile file;
  int64_t bytes = 0;
  QdxHeader header = {};
};

// Refuses a directory or other non-file, an empty file, a file that is no
// QDX file, one shorter than its header, and one too short for the tile
// directory its header claims: all before any memory is sized from it.
bool checkQdxFile(const std::string& path, QdxFileFacts* facts, std::string* error);

// Refuses a level whose tile directory entries point outside the file.
// `level` -1 checks every level.
bool checkLevelEntries(const QdxFileFacts& facts, int32_t level, std::string* error);

// The channels an import of a file of `colorMode` reads for each tile in `layout`.
int32_t planesRead(int32_t colorMode, Layout layout);

// After a failed import of `level` in `planes` channels: the tile group that
// runs past the end of the file, if one does.
bool findTruncatedGroup(const QdxFileFacts& facts, int32_t level, int32_t planes, std::string* finding);
