// ExportAgent: saves the host's image as a QDX file.
#pragma once

#include "abi/conventions.h"

// The host's side of the boundary, reached only through pointers here.
struct FileSpec;
// These host types are named only as pointer targets in the table's signatures, so a plug-in
// source that calls into one must include its header under host/ itself.
struct HostDictionary;
struct HostImageSource;
struct HostStream;

struct ExportAgent;

// The host calls by slot position, so the order is fixed: slots 0 to 2 are the common ones and
// exportToStream is slot 12.
struct ExportAgentTable {
  CommonSlots<ExportAgent> common;
  Result(QDX_CALL* receptorTypeCount)(ExportAgent* self, int32_t* count);
  Result(QDX_CALL* receptorType)(ExportAgent* self, int32_t index, Guid* id);
  Result(QDX_CALL* setSource)(ExportAgent* self, HostImageSource* source);
  Result(QDX_CALL* setOptions)(ExportAgent* self, HostDictionary* options);
  // Hands out the agent's dictionary with a reference added, which the caller has to release.
  Result(QDX_CALL* getOptions)(ExportAgent* self, HostDictionary** out);
  Result(QDX_CALL* newDefaultOptions)(ExportAgent* self, HostDictionary** out);
  Result(QDX_CALL* showOptions)(ExportAgent* self, void* ownerWindow, HostDictionary** place);
  Result(QDX_CALL* reservedQuery)(ExportAgent* self, int32_t* out);
  Result(QDX_CALL* exportToFile)(ExportAgent* self, const FileSpec* fileSpec);
  // Expects a stream that is already open for writing and leaves it open: exportToFile does the
  // opening and closing around this slot.
  Result(QDX_CALL* exportToStream)(ExportAgent* self, HostStream* stream);
};

struct ExportAgent {
  const ExportAgentTable* table;
};
