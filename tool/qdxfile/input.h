// A QDX file named as a command's input. It is read at offsets, so "-"
// (standard input, a stream) cannot be one; saying so beats "cannot open '-'".
#pragma once

#include <string>

// True when `path` may name a QDX input; otherwise `error` says why.
bool acceptsQdxPath(const std::string& path, std::string* error);
