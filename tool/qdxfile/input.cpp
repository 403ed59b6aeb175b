/*
 * Compares the name with "-" and opens nothing, so a missing file passes here.
 */
#include "tool/qdxfile/input.h"

bool acceptsQdxPath(const std::string& path, std::string* error) {
  if (path != "-") return true;
  *error = "a QDX file is read at offsets, not as a stream, so it cannot come from standard input ('-'); "
           "name the file (./- for a file called '-')";
  return false;
}
