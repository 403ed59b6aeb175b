// The one class and its five interfaces, walked by enumerateClassTable.
#pragma once

#include "abi/exports.h"
#include "frame/interface_object.h"

using ClassVisitor = int32_t (*)(const Guid& classId, int32_t classVersion, int32_t instanceSize,
                                 InitInstanceProc init, TermInstanceProc term, void* context);
using InterfaceVisitor = int32_t (*)(const Guid& classId, int32_t classVersion, const Guid& interfaceId,
                                     int32_t interfaceVersion, InterfaceCreator creator, void* context);

// Returns 0 after a full walk, or the first non-zero answer of a visitor.
int32_t enumerateClassTable(const Guid* filter, ClassVisitor classVisitor, InterfaceVisitor interfaceVisitor,
                            void* context);

Result QDX_CALL initInstance(ComponentInstance* instance);
void QDX_CALL termInstance(ComponentInstance* instance);

// The five creators, one per interface.
Result createRegistrar(ComponentInstance* instance, void** out);
Result createFileFormatInfo(ComponentInstance* instance, void** out);
Result createImportAgent(ComponentInstance* instance, void** out);
Result createExportAgent(ComponentInstance* instance, void** out);
Result createPixelReceptor(ComponentInstance* instance, void** out);
