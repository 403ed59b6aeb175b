// Data objects: what the host hands an ImportAgent to read, holding bytes that
// HostFileServices::streamFromData turns into a stream.
#include "refhost/host_state.h"

namespace refhost {

namespace {

// Wraps shared stream bytes or a file path in a reference-counted object that callers hold as a
// bare void pointer. makeDataObject enters the object in HostState's dataObjects set and the last
// release takes it out. dataObjectBytes and dataObjectPath look a pointer up in that set before
// they cast it.
struct HostDataObject;

struct HostDataObjectTable {
  CommonSlots<HostDataObject> common;
};

struct HostDataObject {
  const HostDataObjectTable* table;
};

struct DataObject {
  HostDataObject face;
  HostState* state;
  int32_t refs;
  std::shared_ptr<StreamData> data;
  std::string path;  // a file data object's file; its `data` stays empty
};

DataObject* fromDataObject(void* object) { return reinterpret_cast<DataObject*>(object); }

// The set entry goes before the memory does, so a later lookup of the old address finds nothing
// instead of reading a deleted object.
void destroyDataObject(DataObject* object) {
  object->state->dataObjects.erase(object);
  object->state->objectGone(object);
  delete object;
}

using Slots = CountedSlots<DataObject, HostDataObject, destroyDataObject>;
const HostDataObjectTable kTable = {Slots::slots};

}  // namespace

void* makeDataObject(HostState* state, std::shared_ptr<StreamData> data) {
  // With an empty buffer in place of null, dataObjectBytes returns null only for a pointer that is
  // not in the set.
  if (!data) data = std::make_shared<StreamData>();
  auto* object = new DataObject{{&kTable}, state, 1, std::move(data), {}};
  state->dataObjects.insert(object);
  state->objectBorn("data object", object);
  return object;
}

std::shared_ptr<StreamData> dataObjectBytes(HostState* state, void* dataObject) {
  if (!state->dataObjects.count(dataObject)) return nullptr;
  return fromDataObject(dataObject)->data;
}

const std::string* dataObjectPath(HostState* state, void* dataObject) {
  if (!state->dataObjects.count(dataObject)) return nullptr;
  const std::string& path = fromDataObject(dataObject)->path;
  return path.empty() ? nullptr : &path;
}

// Null gives 0, but the set is not consulted: any other pointer must be a live data object.
int32_t dataObjectRefs(void* dataObject) { return dataObject ? fromDataObject(dataObject)->refs : 0; }

void releaseDataObjectRef(void* dataObject) {
  if (dataObject) Slots::release(&fromDataObject(dataObject)->face);
}

void* Host::newDataObject(std::shared_ptr<StreamData> data) { return makeDataObject(impl_.get(), std::move(data)); }

void* Host::newFileDataObject(const std::string& path) {
  void* object = makeDataObject(impl_.get(), nullptr);
  fromDataObject(object)->path = path;
  return object;
}

void Host::releaseDataObject(void* dataObject) { releaseDataObjectRef(dataObject); }

int32_t Host::dataObjectReferences(void* dataObject) const {
  return impl_->dataObjects.count(dataObject) ? dataObjectRefs(dataObject) : 0;
}

}  // namespace refhost
