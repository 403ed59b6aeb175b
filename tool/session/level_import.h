// One level of a QDX file, read through the plug-in's ImportAgent (from a
// data object over the file), its rows handed to a sink as they arrive.
#pragma once

#include <string>

#include "tool/session/level_receptor.h"
#include "tool/session/plugin_session.h"

bool importLevel(PluginSession& session, const std::string& path, const LevelRequest& request, LevelSink* sink,
                 Progress* progress, LevelOutcome* outcome, std::string* error);
