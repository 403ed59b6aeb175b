// HostDictionary and HostDictionaryFactory: typed values under string keys.
#include <cstring>

#include "refhost/permanent_slots.h"

namespace refhost {

// Keeps typed values as raw bytes under string keys, for two kinds of dictionary that share
// getValue and putValue. Free-standing ones are deleted by their last release; those of registry
// entries have permanent slots and stay until freeEntryDictionary. putValue checks type and size
// before it stores, and the readers rely on that when they copy fixed-size values. Each stored put
// is logged, and one on an entry dictionary goes to the registry log too.
struct DictionaryObject {
  static constexpr const char* kKind = "registry dictionary";
  HostDictionary face;
  HostState* state;
  int32_t refs;
  std::string entry;  // the registry entry it belongs to; empty for a free-standing dictionary
  struct Value {
    int32_t type;
    std::vector<uint8_t> bytes;  // strings without their terminator
  };
  std::map<std::string, Value> values;
};

namespace {

DictionaryObject* fromDictionary(HostDictionary* face) { return reinterpret_cast<DictionaryObject*>(face); }

// The fixed size of a value type; -1 for strings, 0 for an unknown type.
int32_t valueSize(int32_t type) {
  switch (type) {
    case kDictInt32: return 4;
    case kDictBoolean: return 1;
    case kDictId: return 16;
    case kDictString: return -1;
    default: return 0;
  }
}

// Reads 4, 1 or 16 bytes without a length test, which holds because putValue stores a fixed-size
// type only at its exact size. An int32 of 7 gives "7" and a boolean byte of 1 gives "1".
std::string valueText(const DictionaryObject::Value& value) {
  switch (value.type) {
    case kDictInt32: {
      int32_t number;
      std::memcpy(&number, value.bytes.data(), 4);
      return std::to_string(number);
    }
    case kDictBoolean: return std::to_string(value.bytes[0]);
    case kDictId: {
      Guid id;
      std::memcpy(&id, value.bytes.data(), 16);
      return guidText(id);
    }
    default: return std::string(value.bytes.begin(), value.bytes.end());
  }
}

// A value is found only under the type it was put with. Every failure returns before the copy, so
// the caller's place is then unchanged.
Result QDX_CALL getValue(HostDictionary* self, int32_t type, void* place, int32_t size, const char* key) {
  DictionaryObject* dictionary = fromDictionary(self);
  Result result = dictionary->state->faults().enter(HostOp::DictionaryGet);
  if (result != kOk) return result;
  if (!key || !place) return kErrFailed;
  auto found = dictionary->values.find(key);
  if (found == dictionary->values.end() || found->second.type != type) return kErrFailed;
  const std::vector<uint8_t>& bytes = found->second.bytes;
  if (type == kDictString) {
    // The terminator needs room as well: "abc" is stored as 3 bytes and takes a size of at least
    // 4. The negative test comes first because the cast would turn such a size into a huge one.
    if (size < 0 || bytes.size() + 1 > static_cast<size_t>(size)) return kErrFailed;
    std::memcpy(place, bytes.data(), bytes.size());
    static_cast<char*>(place)[bytes.size()] = 0;
    return kOk;
  }
  if (size != valueSize(type)) return kErrFailed;
  std::memcpy(place, bytes.data(), bytes.size());
  return kOk;
}

// The new value is built and checked before the logs or the map are touched, so a refused put
// leaves only its counted call. A put under an existing key replaces the old value, its type
// included.
Result QDX_CALL putValue(HostDictionary* self, int32_t type, const void* value, int32_t size, const char* key) {
  DictionaryObject* dictionary = fromDictionary(self);
  HostState* state = dictionary->state;
  Result result = state->faults().enter(HostOp::DictionaryPut);
  if (result != kOk) return result;
  if (!key || !value) return kErrFailed;
  int32_t fixed = valueSize(type);
  if (fixed == 0) return kErrFailed;
  DictionaryObject::Value stored = {type, {}};
  const auto* bytes = static_cast<const uint8_t*>(value);
  if (fixed < 0) {
    // A string's length comes from its terminator, so size must be 0: "abc" with size 3 is
    // refused.
    if (size != 0) return kErrFailed;
    stored.bytes.assign(bytes, bytes + std::strlen(static_cast<const char*>(value)));
  } else {
    if (size != fixed) return kErrFailed;
    stored.bytes.assign(bytes, bytes + size);
  }
  state->putLog.push_back(key);
  // Must come before the move below, which empties stored.
  if (!dictionary->entry.empty()) state->registryLog.push_back(dictionary->entry + "/" + key + "=" + valueText(stored));
  dictionary->values[key] = std::move(stored);
  return kOk;
}

void destroyDictionary(DictionaryObject* dictionary) {
  dictionary->state->objectGone(dictionary);
  delete dictionary;
}

using FreeSlots = CountedSlots<DictionaryObject, HostDictionary, destroyDictionary>;
using EntrySlots = PermanentSlots<DictionaryObject, HostDictionary>;

const HostDictionaryTable kFreeTable = {FreeSlots::slots, &getValue, &putValue};
const HostDictionaryTable kEntryTable = {{&EntrySlots::noInterface, &EntrySlots::addReference, &EntrySlots::release},
                                         &getValue,
                                         &putValue};

// The factory.
struct FactoryObject {
  HostDictionaryFactory face;
  HostState* state;
  int32_t refs;
};

FactoryObject* fromFactory(HostDictionaryFactory* face) { return reinterpret_cast<FactoryObject*>(face); }

Result QDX_CALL create(HostDictionaryFactory* self, HostDictionary** out) {
  HostState* state = fromFactory(self)->state;
  // Cleared ahead of the fault check, so a failed call also leaves the caller with null.
  if (out) *out = nullptr;
  Result result = state->faults().enter(HostOp::FactoryCreate);
  if (result != kOk) return result;
  if (!out) return kErrFailed;
  *out = makeDictionary(state);
  return kOk;
}

void destroyFactory(FactoryObject* factory) {
  factory->state->objectGone(factory);
  delete factory;
}

using FactorySlots = CountedSlots<FactoryObject, HostDictionaryFactory, destroyFactory>;
const HostDictionaryFactoryTable kFactoryTable = {FactorySlots::slots, &create};

}  // namespace

HostDictionary* makeDictionary(HostState* state) {
  auto* dictionary = new DictionaryObject{{&kFreeTable}, state, 1, {}, {}};
  state->objectBorn("dictionary", dictionary);
  return &dictionary->face;
}

HostDictionaryFactory* makeDictionaryFactory(HostState* state) {
  auto* factory = new FactoryObject{{&kFactoryTable}, state, 1};
  state->objectBorn("dictionary factory", factory);
  return &factory->face;
}

// No objectBorn here: an entry dictionary is not counted as a live object, and HostState's
// destructor frees it through registryEntries.
DictionaryObject* makeEntryDictionary(HostState* state, const std::string& entry) {
  return new DictionaryObject{{&kEntryTable}, state, 1, entry, {}};
}

void freeEntryDictionary(DictionaryObject* dictionary) { delete dictionary; }

HostDictionary* faceOf(DictionaryObject* dictionary) { return &dictionary->face; }

// Does not enter the fault counter, so a look at a value from the host's side shifts no call
// numbers and can't be made to fail.
bool dictionaryValue(HostDictionary* face, const char* key, int32_t type, std::vector<uint8_t>* value) {
  if (!face || !key) return false;
  DictionaryObject* dictionary = fromDictionary(face);
  auto found = dictionary->values.find(key);
  if (found == dictionary->values.end() || found->second.type != type) return false;
  if (value) *value = found->second.bytes;
  return true;
}

bool Host::dictionaryInt(HostDictionary* dictionary, const char* key, int32_t* value) const {
  std::vector<uint8_t> bytes;
  if (!dictionaryValue(dictionary, key, kDictInt32, &bytes)) return false;
  if (value) std::memcpy(value, bytes.data(), 4);
  return true;
}

// True for a value of any type, where dictionaryInt also asks for kDictInt32.
bool Host::dictionaryHas(HostDictionary* face, const char* key) const {
  if (!face || !key) return false;
  DictionaryObject* dictionary = fromDictionary(face);
  return dictionary->values.count(key) != 0;
}

HostDictionary* Host::newDictionary() { return makeDictionary(impl_.get()); }

std::vector<std::string> Host::putLog() const { return impl_->putLog; }

}  // namespace refhost
