// One level of a QDX file, read through the plug-in's ImportAgent into memory.
#pragma once

#include <string>

#include "tool/level_receptor.h"
#include "tool/plugin_session.h"

bool importLevel(PluginSession& session, const std::string& path, const LevelRequest& request, Progress* progress,
                 LevelOutcome* outcome, std::string* error);

// The whole file, as the host hands it to the ImportAgent.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
