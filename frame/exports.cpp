// The library's whole outer surface: five functions that answer from the class table.
#include <cstring>

#include "host/allocator.h"
#include "abi/ids.h"
#include "frame/class_table.h"

#if defined(_WIN32)
#define QDX_EXPORT  // named by the module-definition file
#else
#define QDX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

struct ClassForm {
  int32_t* instanceSize;
  InitInstanceProc* init;
  TermInstanceProc* term;
};

// Writes through all three pointers without a null check, so the caller of DllGetClassForm must
// supply every one.
int32_t writeClassForm(const Guid&, int32_t, int32_t instanceSize, InitInstanceProc init, TermInstanceProc term,
                       void* context) {
  auto* form = static_cast<ClassForm*>(context);
  *form->instanceSize = instanceSize;
  *form->init = init;
  *form->term = term;
  return 1;  // found: ends the walk
}

struct InterfaceSearch {
  const Guid* wanted;
  InterfaceCreator creator;
};

// Returns 0 to keep the walk going past other interfaces and 1 to end it at the wanted one.
int32_t matchInterface(const Guid&, int32_t, const Guid& interfaceId, int32_t, InterfaceCreator creator,
                       void* context) {
  auto* search = static_cast<InterfaceSearch*>(context);
  if (!sameGuid(interfaceId, *search->wanted)) return 0;
  search->creator = creator;
  return 1;
}

// The info table's write cursor; null while counting.
struct InfoCursor {
  int32_t count;
  ClassInfoRecord* next;
};

// Counts even when there is nowhere to write, so the same visitors serve both the sizing pass and
// the filling pass.
void putRecord(InfoCursor* cursor, const Guid& classId, int32_t classVersion, const Guid& interfaceId,
               int32_t interfaceVersion) {
  ++cursor->count;
  if (!cursor->next) return;
  cursor->next->classId = classId;
  cursor->next->classVersion = classVersion;
  cursor->next->interfaceId = interfaceId;
  cursor->next->interfaceVersion = interfaceVersion;
  ++cursor->next;
}

int32_t infoForClass(const Guid& classId, int32_t classVersion, int32_t, InitInstanceProc, TermInstanceProc,
                     void* context) {
  // The class gets a record of its own, with kClassEntryId in the interface field, ahead of its
  // interfaces.
  putRecord(static_cast<InfoCursor*>(context), classId, classVersion, kClassEntryId, 1);
  return 0;
}

int32_t infoForInterface(const Guid& classId, int32_t classVersion, const Guid& interfaceId,
                         int32_t interfaceVersion, InterfaceCreator, void* context) {
  putRecord(static_cast<InfoCursor*>(context), classId, classVersion, interfaceId, interfaceVersion);
  return 0;
}

}  // namespace

extern "C" {

QDX_EXPORT Result QDX_CALL DllGetClassForm(const Guid* classId, int32_t* instanceSize, InitInstanceProc* init,
                                           TermInstanceProc* term) {
  ClassForm form = {instanceSize, init, term};
  // An unknown class id reaches no visitor, so the walk answers 0 and the outputs stay as they
  // were.
  bool found = enumerateClassTable(classId, writeClassForm, nullptr, &form) != 0;
  return found ? kOk : kErrNoClass;
}

// Walks the table twice: once to count, once to fill a block taken from the caller's allocator.
// The block is handed over through table and not freed here.
QDX_EXPORT Result QDX_CALL DllGetClassInfo(HostAllocator* allocator, ClassInfoRecord** table) {
  InfoCursor counting = {0, nullptr};
  enumerateClassTable(nullptr, infoForClass, infoForInterface, &counting);
  // One class and five interfaces give a count of 6, so space for 7 records is requested, the last
  // for the terminator.
  int32_t bytes = (counting.count + 1) * static_cast<int32_t>(sizeof(ClassInfoRecord));
  auto* records = static_cast<ClassInfoRecord*>(allocator->table->alloc(allocator, bytes));
  *table = records;
  // The output has already been set, so on this path the caller sees null.
  if (!records) return kErrOutOfMemory;
  // This walk must visit exactly what the counting walk did, or the records would overrun the
  // block; both therefore use a null filter and the same visitors.
  InfoCursor filling = {0, records};
  enumerateClassTable(nullptr, infoForClass, infoForInterface, &filling);
  // After the last record the cursor stands on the spare one; zeroing it marks the end, since no
  // count is returned.
  std::memset(filling.next, 0, sizeof(ClassInfoRecord));  // the terminator
  return kOk;
}

QDX_EXPORT Result QDX_CALL DllGetInterface(ComponentInstance* instance, const Guid* classId,
                                           const Guid* interfaceId, void** out) {
  InterfaceSearch search = {interfaceId, nullptr};
  // The walk's answer can be ignored: creator stays null for an unknown class as well as an
  // unknown interface, and both end as kErrNoInterface.
  enumerateClassTable(classId, nullptr, matchInterface, &search);
  if (!search.creator) return kErrNoInterface;
  return search.creator(instance, out);
}

// Refuses every request and leaves its output argument untouched.
QDX_EXPORT Result QDX_CALL DllGetClassObject(const void*, const void*, void**) { return kErrNoClass; }

// Only objects made by createObject are counted, so one unreleased interface is enough to answer
// kErrInUse.
QDX_EXPORT Result QDX_CALL DllCanUnloadNow() { return liveObjectCount == 0 ? kOk : kErrInUse; }

}  // extern "C"
