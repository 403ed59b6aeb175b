// Where the module finds the plug-in it hosts for qdxsave.
#pragma once

#include <string>

// $QDX_PLUGIN when set, as for the tool; else libqdxagent.so beside the
// module's own file (a build tree), else in qdxagent/ beside it (vips' module
// folder, where `cmake --install --component vips` puts both).
std::string pluginLocation();
