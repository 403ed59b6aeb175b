// The IIIF documents of a served file: the image service's info.json, which
// viewers build their requests from, and a presentation manifest of one
// canvas painted by that service, which viewers of collections open.
#pragma once

#include <cstdint>
#include <string>

#include "tool/serve/catalog.h"

// The most pixels one IIIF image holds, the info.json's maxArea: 16 MiB of
// RGBA, so that a few such requests at once stay within the server's memory.
constexpr int64_t kIiifMaxArea = int64_t(2048) * 2048;

// `base` is where the server is reached, "http://host:port", without a slash
// at the end; the documents' ids are absolute URLs under it.
std::string iiifServiceId(const std::string& base, const std::string& name);
// `tileFormat`, "png" or "jpg", is what viewers are asked to prefer; PNG
// alone for a file with alpha.
std::string iiifInfo(const ServedFile& file, const std::string& base, const std::string& tileFormat);
std::string iiifManifest(const ServedFile& file, const std::string& base);
