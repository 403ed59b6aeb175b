// The ids of the class, its interfaces and the host services it asks for.
#pragma once

#include "abi/conventions.h"

extern const Guid kNullId;
extern const Guid kClassId;           // the plug-in's one class
extern const Guid kClassEntryId;      // interface id of the class's own info record
extern const Guid kRegistrarId;
extern const Guid kFileFormatInfoId;
extern const Guid kImportAgentId;
extern const Guid kExportAgentId;
extern const Guid kPixelReceptorId;

extern const Guid kHostMemoryId;          // asked of HostServices::queryInterface
extern const Guid kServiceClassId;        // the class for HostServices::createService
extern const Guid kDictionaryFactoryId;
extern const Guid kFileServicesId;
extern const Guid kFormatRegistryId;

// The data-format name the host knows QDX data by: registered, and asked for on import.
extern const char kQdxFormatName[];
// The one key of the export options dictionary, which the agent reads and the dialog writes.
extern const char kBitsPerPixelKey[];
