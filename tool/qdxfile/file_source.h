// The tool's positioned file as the codec's read-at-offset source. Reads keep
// no shared position, so many threads may read through one source.
#pragma once

#include "qdx/byte_source.h"
#include "tool/qdxfile/positioned_file.h"

struct FileSource {
  ByteSource head;
  const PositionedFile* file;
};

FileSource fileSource(const PositionedFile& file);
