// HostServices: the instance's door to every other host service.
#pragma once

#include "abi/conventions.h"
#include "abi/ids.h"

struct HostServices;

struct HostServicesTable {
  CommonSlots<HostServices> common;
  Result(QDX_CALL* createService)(HostServices* self, const Guid* classId, const Guid* interfaceId, void** out);
  // Makes the module's resources current; returns the handle to load them from.
  void*(QDX_CALL* pushResources)(HostServices* self, void* moduleHandle, int32_t* cookie);
  Result(QDX_CALL* popResources)(HostServices* self, void* moduleHandle, int32_t cookie);
};

struct HostServices {
  const HostServicesTable* table;
};

// A new service object of the host's service class, with one reference for the caller.
template <class Service>
Result createService(HostServices* services, const Guid& interfaceId, Service** out) {
  return services->table->createService(services, &kServiceClassId, &interfaceId, reinterpret_cast<void**>(out));
}
