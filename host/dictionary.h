// HostDictionary and its factory: typed key/value sets for options and
// registry entries.
#pragma once

#include "abi/conventions.h"

// Value types of HostDictionary::get and HostDictionary::put.
constexpr int32_t kDictInt32 = 3;    // size 4
constexpr int32_t kDictBoolean = 6;  // size 1
constexpr int32_t kDictId = 8;       // size 16
constexpr int32_t kDictString = 9;   // size 0, zero-terminated

struct HostDictionary;
struct HostDictionaryFactory;

struct HostDictionaryTable {
  CommonSlots<HostDictionary> common;
  Result(QDX_CALL* get)(HostDictionary* self, int32_t type, void* place, int32_t size, const char* key);
  // value is always an address: the string's first character, or the int32, byte or id.
  Result(QDX_CALL* put)(HostDictionary* self, int32_t type, const void* value, int32_t size, const char* key);
};

struct HostDictionary {
  const HostDictionaryTable* table;
};

struct HostDictionaryFactoryTable {
  CommonSlots<HostDictionaryFactory> common;
  Result(QDX_CALL* create)(HostDictionaryFactory* self, HostDictionary** out);
};

struct HostDictionaryFactory {
  const HostDictionaryFactoryTable* table;
};
