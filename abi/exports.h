// The library's five exports and the instance procedures, as a host sees them.
#pragma once

#include "abi/class_info.h"

// Only pointers to the instance pass through these signatures; its layout is in abi/instance.h.
// The size reported through instanceSize covers the host's head and the plug-in's two variables,
// 32 bytes with 32-bit pointers and 56 in the 64-bit layout.
struct ComponentInstance;
// Goes to DllGetClassInfo, whose table ends at the record with a null class id.
struct HostAllocator;

using InitInstanceProc = Result(QDX_CALL*)(ComponentInstance* instance);
using TermInstanceProc = void(QDX_CALL*)(ComponentInstance* instance);

using DllGetClassFormProc = Result(QDX_CALL*)(const Guid* classId, int32_t* instanceSize, InitInstanceProc* init,
                                              TermInstanceProc* term);
using DllGetClassInfoProc = Result(QDX_CALL*)(HostAllocator* allocator, ClassInfoRecord** table);
using DllGetInterfaceProc = Result(QDX_CALL*)(ComponentInstance* instance, const Guid* classId,
                                              const Guid* interfaceId, void** out);
using DllGetClassObjectProc = Result(QDX_CALL*)(const void* first, const void* second, void** third);
using DllCanUnloadNowProc = Result(QDX_CALL*)();
