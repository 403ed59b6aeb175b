// Registrar::registerEntries: the format's three registry entries.
#include "abi/registrar.h"

#include "abi/ids.h"
#include "frame/class_table.h"
#include "host/dictionary.h"
#include "host/registry.h"

namespace {

// One string entry of the format's dictionary; both pointers refer to static text, so nothing here
// is ever freed.
struct StringValue {
  const char* key;
  const char* value;
};

const StringValue kFormatEntry[] = {
    {"Name", "Pelk QDX"},       {"Format", kQdxFormatName}, {"FileCreator", "Pelk"},
    {"FileTypes", "QDX "},      {"MacScrapTypes", "QDX "},      {"FileExts", "*.qdx"},
};

// Goes through the dictionary's function table and hands its result back unchanged, so callers can
// stop on the first value that is not taken.
Result putValue(HostDictionary* entry, int32_t type, const void* value, int32_t size, const char* key) {
  return entry->table->put(entry, type, value, size, key);
}

Result putFormatEntry(HostDictionary* entry) {
  for (const StringValue& item : kFormatEntry) {
    // Strings are put with size 0, while the id and boolean values below pass their byte count.
    Result result = putValue(entry, kDictString, item.value, 0, item.key);
    if (result != kOk) return result;
  }
  return kOk;
}

Result putImportEntry(HostDictionary* entry) {
  return putValue(entry, kDictId, &kPixelReceptorId, sizeof(Guid), "UnderstoodReceptors");
}

Result putExportEntry(HostDictionary* entry) {
  Result result = putValue(entry, kDictId, &kPixelReceptorId, sizeof(Guid), "ProvidedReceptors");
  if (result != kOk) return result;
  // A one-byte integer rather than a bool, so that the address and the size of 1 passed below
  // agree.
  const uint8_t hasUi = 1;
  return putValue(entry, kDictBoolean, &hasUi, 1, "HasUI");
}

struct EntryWriter {
  const Guid* interfaceId;
  Result (*write)(HostDictionary* entry);
};

// Written in this order, all under the same class id; only the interface id tells the three
// dictionaries apart.
const EntryWriter kEntries[] = {
    {&kFileFormatInfoId, putFormatEntry},
    {&kImportAgentId, putImportEntry},
    {&kExportAgentId, putExportEntry},
};

// The registry's dictionaries are borrowed: no reference is added or released.
Result QDX_CALL registerEntries(Registrar*, HostRegistry* registry, void* context) {
  for (const EntryWriter& writer : kEntries) {
    HostDictionary* entry = nullptr;
    Result result = registry->table->entryDictionary(registry, context, &kClassId, writer.interfaceId, &entry);
    // The writer runs only once the registry has given a dictionary, so the null set above is not
    // dereferenced when the lookup fails.
    if (result == kOk) result = writer.write(entry);
    // The first failure ends the loop: entries already written stay, and later ones are not
    // attempted.
    if (result != kOk) return result;
  }
  return kOk;
}

using RegistrarCommon = CommonOperations<Registrar, destroyNothing>;
const RegistrarTable kRegistrarTable = {RegistrarCommon::slots, registerEntries};

// Cannot fail, and sets nothing but the table, which is why destroyNothing is enough as the
// destructor.
Result constructRegistrar(InterfaceObject* object) {
  object->table = &kRegistrarTable;
  return kOk;
}

}  // namespace

// The size is that of the bare head, because a registrar keeps no fields of its own.
Result createRegistrar(ComponentInstance* instance, void** out) {
  return createObject(instance, sizeof(InterfaceObject), constructRegistrar, destroyNothing, out);
}
