// qdx plugin: the plug-in's class table and its registry entries.
#include <cstdio>

#include "host/allocator.h"
#include "abi/ids.h"
#include "abi/registrar.h"
#include "tool/cli/commands.h"
#include "tool/session/plugin_session.h"

namespace {

// The entry with the null name ends the list, so this command declares no options of its own.
const OptionSpec kOptions[] = {{nullptr, false}};

const char kHelp[] =
    "Usage: qdx plugin [--plugin PATH]\n"
    "\n"
    "Loads the plug-in and prints what it tells a host about itself: the class table that\n"
    "DllGetClassInfo hands out (the class and each interface, with their versions), and the registry\n"
    "entries that its Registrar writes.\n";

struct KnownId {
  const Guid* id;
  const char* name;
};

// The ids that idName can put a name to. An id that is not listed still prints, as "unknown
// interface", so a new interface needs a row here only to be named in the output.
const KnownId kKnownIds[] = {
    {&kClassEntryId, "class entry"}, {&kRegistrarId, "Registrar"},     {&kFileFormatInfoId, "FileFormatInfo"},
    {&kImportAgentId, "ImportAgent"}, {&kExportAgentId, "ExportAgent"}, {&kPixelReceptorId, "PixelReceptor"},
};

// Prints the id in braces, in groups of 8-4-4-4-12 hex digits: 32 digits, 4 hyphens and 2 braces
// make 38 characters, which with the closing zero fit the buffer of 40.
std::string guidText(const Guid& id) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.data1, id.data2, id.data3,
                id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
  return text;
}

const char* idName(const Guid& id) {
  for (const KnownId& known : kKnownIds) {
    if (sameGuid(*known.id, id)) return known.name;
  }
  return "unknown interface";
}

// Needs a session that is already open. The plug-in fills `table` using the host's allocator, and
// the records are read in place until the table is given back.
bool printClassTable(PluginSession& session, std::string* error) {
  refhost::Host& host = session.host();
  HostAllocator* allocator = host.allocator();
  ClassInfoRecord* table = nullptr;
  Result result = host.plugin().getClassInfo(allocator, &table);
  // A result of kOk with no table counts as a failure too, since the loop below reads the first
  // record at once.
  if (result != kOk || !table) {
    *error = session.describeFailure("DllGetClassInfo failed", result);
    return false;
  }
  std::printf("class table (DllGetClassInfo)\n");
  // The table carries no count: a record whose class id is the null id ends it.
  for (const ClassInfoRecord* record = table; !sameGuid(record->classId, kNullId); ++record) {
    std::printf("  class %s v%d  %s %s v%d\n", guidText(record->classId).c_str(), record->classVersion,
                guidText(record->interfaceId).c_str(), idName(record->interfaceId), record->interfaceVersion);
  }
  // Goes back to the same allocator that the plug-in was handed, and only after the last record
  // has been printed.
  allocator->table->free(allocator, table);
  return true;
}

// Has the plug-in's Registrar write into the host's registry, then prints the lines that the host
// logged.
bool printRegistry(PluginSession& session, std::string* error) {
  refhost::Host& host = session.host();
  Registrar* registrar = nullptr;
  Result result = host.create(session.instance(), kRegistrarId, &registrar);
  if (result != kOk) {
    *error = session.describeFailure("the plug-in made no Registrar", result);
    return false;
  }
  result = registrar->table->registerEntries(registrar, host.registry(), nullptr);
  // Released before the result is looked at, so that the failure path gives it up as well.
  release(registrar);
  if (result != kOk) {
    *error = session.describeFailure("Registrar::registerEntries failed", result);
    return false;
  }
  std::printf("registry entries (Registrar)\n");
  for (const std::string& line : host.registryLog()) std::printf("  %s\n", line.c_str());
  return true;
}

int runPlugin(const Arguments& arguments) {
  PluginSession session;
  std::string error;
  if (!session.open(arguments.value("plugin"), maxMemoryBytes(arguments), &error)) {
    reportError("plugin", error);
    return kExitFailure;
  }
  std::printf("plug-in %s\n", session.path().c_str());
  // The first failure stops the chain and leaves its message in `error`. A class table that was
  // already printed stays on the output when the registry step fails.
  if (!printClassTable(session, &error) || !printRegistry(session, &error)) {
    reportError("plugin", error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

const Command kPluginCommand = {"plugin", "print the plug-in's class table and registry entries", kHelp, kOptions,
                                0, runPlugin};
