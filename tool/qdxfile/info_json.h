// What `qdx info --json` prints about a walked QDX file, as a JSON value, so
// that every part of the tool that shows a file's make-up shows the same.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tool/qdxfile/walk.h"

nlohmann::json infoJson(const FileWalk& walk, const std::string& path);

// The value as indented text; bytes that are not UTF-8 (a path may hold
// them) become U+FFFD, since JSON text is UTF-8.
std::string jsonText(const nlohmann::json& value);
