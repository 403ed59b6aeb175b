/*
 * Creates, counts and destroys the objects through which a component instance offers its
 * interfaces. Each reference to an object is matched by one on its instance, and the object's
 * existence holds one more, so n references to an object mean n + 1 on the instance. Interface
 * queries go to the instance, whose allocator also supplies and takes back the memory.
 */
#include "frame/interface_object.h"

#include <new>

#include "host/allocator.h"

int32_t liveObjectCount = 0;

void* allocObject(int32_t bytes, HostAllocator* allocator) {
  // Retries as operator new does: the new-handler may free memory, install another handler or
  // throw, and only a missing handler ends the loop with null.
  for (;;) {
    void* block = allocator->table->alloc(allocator, bytes);
    if (block) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
  }
}

void freeObject(void* object, HostAllocator* allocator) { allocator->table->free(allocator, object); }

Result createObject(ComponentInstance* instance, int32_t bytes, ObjectConstructor construct, ObjectDestructor destroy,
                    void** out) {
  auto* object = static_cast<InterfaceObject*>(allocObject(bytes, instance->allocator));
  if (!object) {
    *out = nullptr;
    return kErrOutOfMemory;
  }
  object->table = nullptr;
  object->instance = instance;
  object->refCount = 1;
  addReference(instance);  // the object's hold on its instance
  addReference(instance);  // the object's first reference
  ++liveObjectCount;
  Result result = construct(object);
  if (result != kOk) {
    // The count falls from 1 to 0, so destroy runs even after a failed construct and must cope
    // with a half-built object; both instance references go back too.
    objectRelease(object, destroy);  // gives back what the constructor obtained
    *out = nullptr;
    return result;
  }
  *out = object;
  return kOk;
}

Result objectQueryInterface(InterfaceObject* object, const Guid* interfaceId, void** out) {
  ComponentInstance* instance = object->instance;
  return instance->table->common.queryInterface(instance, interfaceId, out);
}

int32_t objectAddReference(InterfaceObject* object) {
  addReference(object->instance);
  return ++object->refCount;
}

int32_t objectRelease(InterfaceObject* object, ObjectDestructor destroy) {
  // Kept in a local because the object may be freed before the instance is last used.
  ComponentInstance* instance = object->instance;
  int32_t count = --object->refCount;
  if (count == 0) {
    destroy(object);
    freeObject(object, instance->allocator);
    --liveObjectCount;
    // Must follow freeObject, which still needs the instance's allocator.
    release(instance);  // the object's hold on its instance
  }
  release(instance);  // the reference being dropped
  return count;
}
