// Registrar: writes the format's registry entries.
#pragma once

#include "abi/conventions.h"

// The host's side of the boundary, reached only through pointers here.
struct HostRegistry;

struct Registrar;

struct RegistrarTable {
  CommonSlots<Registrar> common;
  Result(QDX_CALL* registerEntries)(Registrar* self, HostRegistry* registry, void* context);
};

struct Registrar {
  const RegistrarTable* table;
};

// FileFormatInfo has no operations of its own: it marks the class as a file format.
struct FileFormatInfo;

struct FileFormatInfoTable {
  CommonSlots<FileFormatInfo> common;
};

struct FileFormatInfo {
  const FileFormatInfoTable* table;
};
