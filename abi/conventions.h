// Binary conventions shared by every record and table that crosses the
// boundary between the plug-in and its host.
#pragma once

#include <cstddef>
#include <cstdint>

// One calling convention for every exported function and every table slot.
#if defined(_WIN32) && !defined(_WIN64)
#define QDX_CALL __stdcall
#else
#define QDX_CALL
#endif

// Layouts are pinned by offset where the host's own 32-bit form applies.
constexpr bool kPointerIs32Bit = sizeof(void*) == 4;

using Result = int32_t;

constexpr Result kOk = 0;
constexpr Result kErrFailed = static_cast<Result>(0x80040001u);
constexpr Result kErrOutOfMemory = static_cast<Result>(0x80040002u);
constexpr Result kErrInUse = static_cast<Result>(0x80040003u);
constexpr Result kErrNoInterface = static_cast<Result>(0x80040004u);
constexpr Result kErrNoClass = static_cast<Result>(0x80040005u);
constexpr Result kErrStop = static_cast<Result>(0x80040054u);
constexpr Result kErrBadFormat = static_cast<Result>(0x800412C3u);
constexpr Result kErrCancelled = static_cast<Result>(0x80045208u);

// A 16-byte id in the usual GUID layout.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

// Compared as four 32-bit words, byte for byte.
bool sameGuid(const Guid& a, const Guid& b);

// The three slots that begin every table, the plug-in's and the host's.
template <class Self>
struct CommonSlots {
  Result(QDX_CALL* queryInterface)(Self* self, const Guid* interfaceId, void** out);
  int32_t(QDX_CALL* addReference)(Self* self);
  int32_t(QDX_CALL* release)(Self* self);
};

// Every object on either side begins with its table.
template <class Object>
int32_t addReference(Object* object) {
  return object->table->common.addReference(object);
}

template <class Object>
int32_t release(Object* object) {
  return object->table->common.release(object);
}

// Releases and clears a held reference, if any.
template <class Object>
void dropReference(Object*& object) {
  if (object) {
    Object* held = object;
    object = nullptr;
    release(held);
  }
}
