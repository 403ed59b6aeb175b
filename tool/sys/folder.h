// A folder that a command writes into, made when it is missing.
#pragma once

#include <string>

// True when `path` is a folder, made now (one level) if it was missing.
bool makeFolder(const std::string& path, std::string* error);
