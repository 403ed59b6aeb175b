// A QDX file given to a command as its input. The file is read at offsets, so
// it must be a regular file: a directory, FIFO or device is refused up front
// with a message that says what it is, rather than blocking on it or failing
// deep inside the plug-in, and "-" (standard input, a stream) is refused too.
#pragma once

#include <string>

// True when `path` may be opened as a QDX input; otherwise `error` says why.
bool acceptsQdxPath(const std::string& path, std::string* error);

// Before the plug-in reads it: a regular file at least a header long whose
// header's tile directory fits in it, so a short or cut-short file is named so.
bool checkQdxInput(const std::string& path, std::string* error);
