// The head every plug-in interface object begins with, and the machinery the
// five kinds share: creation, query-interface forwarding, counting, release.
#pragma once

#include "abi/instance.h"

struct HostAllocator;

struct InterfaceObject {
  const void* table;
  ComponentInstance* instance;
  int32_t refCount;
};

static_assert(!kPointerIs32Bit || (sizeof(InterfaceObject) == 12 && offsetof(InterfaceObject, instance) == 4 &&
                                   offsetof(InterfaceObject, refCount) == 8));

// Interface objects alive in the library, over all instances.
extern int32_t liveObjectCount;

using InterfaceCreator = Result (*)(ComponentInstance* instance, void** out);
using ObjectConstructor = Result (*)(InterfaceObject* object);
using ObjectDestructor = void (*)(InterfaceObject* object);

void* allocObject(int32_t bytes, HostAllocator* allocator);
void freeObject(void* object, HostAllocator* allocator);

// Runs the creation steps every creator shares; the constructor sets the table
// and the kind's fields, and may fail, in which case the kind's own release
// (with destroy) takes the half-built object apart.
Result createObject(ComponentInstance* instance, int32_t bytes, ObjectConstructor construct, ObjectDestructor destroy,
                    void** out);

Result objectQueryInterface(InterfaceObject* object, const Guid* interfaceId, void** out);
int32_t objectAddReference(InterfaceObject* object);
int32_t objectRelease(InterfaceObject* object, ObjectDestructor destroy);

template <class Interface>
InterfaceObject* headOf(Interface* self) {
  return reinterpret_cast<InterfaceObject*>(self);
}

// The three common slots of one interface kind.
template <class Interface, ObjectDestructor destroy>
struct CommonOperations {
  static Result QDX_CALL queryInterface(Interface* self, const Guid* interfaceId, void** out) {
    return objectQueryInterface(headOf(self), interfaceId, out);
  }
  static int32_t QDX_CALL addReference(Interface* self) { return objectAddReference(headOf(self)); }
  static int32_t QDX_CALL release(Interface* self) { return objectRelease(headOf(self), destroy); }
  static constexpr CommonSlots<Interface> slots = {&queryInterface, &addReference, &release};
};

inline void destroyNothing(InterfaceObject*) {}
