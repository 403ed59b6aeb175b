// Common slots of the host's own objects (services, allocator, registry):
// they live as long as the host, and every reference the plug-in adds must be
// given back.
#pragma once

#include "refhost/host_state.h"

namespace refhost {

template <class Object, class Face>
struct PermanentSlots {
  static Object* from(Face* face) { return reinterpret_cast<Object*>(face); }
  static Result QDX_CALL noInterface(Face*, const Guid*, void** out) {
    if (out) *out = nullptr;
    return kErrNoInterface;
  }
  static int32_t QDX_CALL addReference(Face* face) {
    Object* object = from(face);
    ++object->state->accounts().hostReferences;
    return ++object->refs;
  }
  static int32_t QDX_CALL release(Face* face) {
    Object* object = from(face);
    if (object->refs <= 1) {
      object->state->usageFault(std::string("release of the host's own ") + Object::kKind + " beyond its references");
      return object->refs;
    }
    --object->state->accounts().hostReferences;
    return --object->refs;
  }
};

}  // namespace refhost
