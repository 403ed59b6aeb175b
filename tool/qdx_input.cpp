/*
 * Refuses a file that cannot hold the tile directory its header claims, before any plug-in sees
 * it. The path is screened for "-" first, then the file is opened, measured and its header
 * decoded; each later test relies on the earlier ones.
 */
#include "tool/qdx_input.h"

#include "qdx/geometry.h"
#include "qdx/header.h"
#include "tool/positioned_file.h"

bool acceptsQdxPath(const std::string& path, std::string* error) {
  if (path != "-") return true;
  *error = "a QDX file is read at offsets, not as a stream, so it cannot come from standard input ('-'); "
           "name the file (./- for a file called '-')";
  return false;
}

bool checkQdxInput(const std::string& path, std::string* error) {
  PositionedFile file;
  if (!acceptsQdxPath(path, error) || !file.open(path, error)) return false;
  std::string name = "'" + path + "' is " + std::to_string(file.size()) + " bytes long";
  if (file.size() < kHeaderBytes) {
    *error = name + ", shorter than the 512-byte QDX header: it is empty or cut short";
    return false;
  }
  uint8_t bytes[kHeaderBytes];
  if (!file.readAt(0, bytes, sizeof bytes, error)) return false;
  QdxHeader header;
  decodeHeader(bytes, &header);
  // A header of another version or of no size is the plug-in's to name.
  if (header.version != kQdxVersion || header.width <= 0 || header.height <= 0) return true;
  // The directory holds 4 bytes for each tile, so its end follows from the header alone. 1000
  // tiles put it 4000 bytes past kDirectoryOffset.
  int64_t directoryEnd = kDirectoryOffset + 4 * totalTiles(header);
  std::string claim = "its header's " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                      " image has a tile directory that ends at " + std::to_string(directoryEnd);
  // Tested before the file's size, so a directory that no offset could reach is not reported as a
  // file cut short.
  if (directoryEnd > kMaxFileBytes) {
    *error = name + ", and " + claim + ", beyond the 2147483647 bytes that QDX offsets reach";
    return false;
  }
  if (directoryEnd > file.size()) {
    *error = name + ", but " + claim + ": the file is cut short";
    return false;
  }
  return true;
}
