/*
 * Lets the codec read through a PositionedFile by way of a function table. The source keeps only a
 * pointer, so the file must outlive it.
 */
#include "tool/qdxfile/file_source.h"

namespace {

// Works because head is the first member of FileSource.
FileSource* fromSource(ByteSource* source) { return reinterpret_cast<FileSource*>(source); }

// A failure comes back as the system's code, negated.
int64_t readFile(ByteSource* source, int64_t offset, void* buffer, int64_t count) {
  int64_t code = 0;
  int64_t done = fromSource(source)->file->readUpTo(offset, buffer, static_cast<size_t>(count), &code);
  // A missing code becomes -1, so a failure stays negative.
  return done < 0 ? -(code > 0 ? code : 1) : done;
}

const ByteSourceTable kFileSourceTable = {readFile};

}  // namespace

FileSource fileSource(const PositionedFile& file) { return {{&kFileSourceTable, file.size()}, &file}; }
