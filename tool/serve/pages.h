// What the server says in text: the index, the viewer page and the Deep Zoom
// descriptor of a file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tool/serve/catalog.h"

// For text inside HTML elements and attribute values.
std::string escapeHtml(const std::string& text);
// For one segment of a URL path: all but letters, digits and "-._~" as %XX.
std::string encodePathSegment(const std::string& text);

std::string indexPage(const std::vector<std::unique_ptr<ServedFile>>& files);
std::string viewerPage(const ServedFile& file);
// Not found, with the way back to the index.
std::string notFoundPage();
// TileSize 128, Overlap 0, the file's full size; tileFormat is "png" or "jpg".
std::string deepZoomDescriptor(const ServedFile& file, const std::string& tileFormat);
