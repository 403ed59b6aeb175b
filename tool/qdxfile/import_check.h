// What is wrong with a level of a QDX file that can't be imported, said before
// the plug-in reads its tiles and after it fails: the plug-in answers a file
// that ends too soon with kErrOutOfMemory, which tells a person nothing. Both
// judge by the codec's rule, and the check before bounds the work by it too:
// a file whose records would make the plug-in read far more than its pixels
// is refused before it starts.
#pragma once

#include <cstdint>
#include <string>

#include "tool/formats/pixel_layout.h"
#include "tool/qdxfile/qdx_file.h"

// The records of each group an import of a file of `colorMode` reads in `layout`.
int32_t planesRead(int32_t colorMode, Layout layout);

// Every directory entry of `level`, and the kinds and lengths of the records
// that an import in `layout` reads from each group, each group once however
// many entries point at it: the first that the codec refuses, as a message.
bool checkLevelRecords(const QdxFile& qdx, int32_t level, Layout layout, std::string* error);

// After the plug-in refused `level`: the first tile of it, in the order the
// import reads them, that the codec refuses, and why.
bool findLevelFault(const QdxFile& qdx, int32_t level, Layout layout, std::string* finding);
