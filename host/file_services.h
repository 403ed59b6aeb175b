// HostFileServices and HostFormatRegistry, with the records they take.
#pragma once

#include "host/stream.h"

// Names a file for ExportAgent::exportToFile; kind 2 carries a value the host
// turns into a path.
struct FileSpec {
  int32_t kind;
  uintptr_t value;
};
constexpr int32_t kFileSpecPathKind = 2;
constexpr int32_t kPathBufferSize = 260;

// Asks a data object for its contents in one data format (the OLE FORMATETC form).
struct FormatDescriptor {
  int16_t formatId;
  void* targetDevice;
  int32_t aspect;
  int32_t index;
  int32_t mediumMask;
};

struct HostFileServices;
struct HostFormatRegistry;

struct HostFileServicesTable {
  CommonSlots<HostFileServices> common;
  Result(QDX_CALL* streamFromData)(HostFileServices* self, void* dataObject, FormatDescriptor* descriptor,
                                   HostStream** out);
  Result(QDX_CALL* streamFromFileSpec)(HostFileServices* self, const FileSpec* fileSpec, HostStream** out);
  Result(QDX_CALL* pathFromFileSpec)(HostFileServices* self, uintptr_t value, int32_t bufferSize, char* buffer);
};

struct HostFileServices {
  const HostFileServicesTable* table;
};

struct HostFormatRegistryTable {
  CommonSlots<HostFormatRegistry> common;
  // Sets formatId, the int16 that begins the descriptor.
  Result(QDX_CALL* formatIdByName)(HostFormatRegistry* self, const char* name, FormatDescriptor* descriptor);
};

struct HostFormatRegistry {
  const HostFormatRegistryTable* table;
};


static_assert(!kPointerIs32Bit || (sizeof(FileSpec) == 8 && offsetof(FileSpec, value) == 4));
static_assert(!kPointerIs32Bit || (sizeof(FormatDescriptor) == 20 && offsetof(FormatDescriptor, targetDevice) == 4 &&
                                   offsetof(FormatDescriptor, aspect) == 8 && offsetof(FormatDescriptor, index) == 12 &&
                                   offsetof(FormatDescriptor, mediumMask) == 16));
