// The commands' inputs that are read by path, more than once or at offsets:
// a directory, FIFO or device is refused up front with a message that says
// what it is, rather than blocking on it or failing deep in the plug-in.
#pragma once

#include <string>

bool checkInputFile(const std::string& path, std::string* error);
