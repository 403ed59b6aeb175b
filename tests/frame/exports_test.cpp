// The five exports and the class-information table, through the loaded plug-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "abi/ids.h"
#include "refhost/refhost.h"

namespace {

// An allocator of the test's own, to see exactly what DllGetClassInfo asks for.
struct CountingAllocator {
  // Must stay the first member: the plug-in gets this object as a HostAllocator and finds the
  // functions through the pointer at its start.
  const HostAllocatorTable* table;
  // Stays -1 until the first allocation, so a request that never came cannot pass for one of 0
  // bytes.
  int32_t askedBytes = -1;
  bool refuse = false;
  void* block = nullptr;
};

// Valid only for a pointer that was made from a CountingAllocator, as in the tests below.
CountingAllocator* fromAllocator(HostAllocator* self) { return reinterpret_cast<CountingAllocator*>(self); }

Result QDX_CALL allocatorQuery(HostAllocator*, const Guid*, void** out) {
  *out = nullptr;
  return kErrNoInterface;
}
// Serves as both reference functions and counts nothing, since the allocator lives on the test's
// stack and is never destroyed through its references.
int32_t QDX_CALL allocatorRef(HostAllocator*) { return 1; }
void* QDX_CALL allocatorAlloc(HostAllocator* self, int32_t bytes) {
  CountingAllocator* a = fromAllocator(self);
  // Recorded before the refusal, so the size asked for can be checked in the failing case too.
  a->askedBytes = bytes;
  if (a->refuse) return nullptr;
  a->block = std::malloc(bytes);
  return a->block;
}
void QDX_CALL allocatorFree(HostAllocator*, void* address) { std::free(address); }

const HostAllocatorTable kCountingTable = {{allocatorQuery, allocatorRef, allocatorRef}, allocatorAlloc,
                                           allocatorFree};

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load(refhost::defaultPluginPath(), &error)) << error;
  }
  // Runs after each test, so an object or instance that a test forgets to release fails that test.
  void TearDown() override {
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }
  refhost::Host host;
};

// A null id stands for the plug-in's one class and must give the same answers as its real id. The
// instance size depends on the pointer width, and init must accept a null instance.
TEST_F(ExportsTest, ClassFormAnswersForTheClassAndForNoId) {
  for (const Guid* id : {static_cast<const Guid*>(nullptr), &kClassId}) {
    int32_t size = 0;
    InitInstanceProc init = nullptr;
    TermInstanceProc term = nullptr;
    EXPECT_EQ(kOk, host.plugin().getClassForm(id, &size, &init, &term));
    EXPECT_EQ(kPointerIs32Bit ? 32 : 56, size);
    ASSERT_NE(nullptr, init);
    EXPECT_NE(nullptr, term);
    EXPECT_EQ(kOk, init(nullptr));
  }
}

// The size starts at 7 and both procedures at null, so any write made before the refusal would
// show.
TEST_F(ExportsTest, ClassFormRefusesAnotherClassAndWritesNothing) {
  int32_t size = 7;
  InitInstanceProc init = nullptr;
  TermInstanceProc term = nullptr;
  EXPECT_EQ(kErrNoClass, host.plugin().getClassForm(&kExportAgentId, &size, &init, &term));
  EXPECT_EQ(7, size);
  EXPECT_EQ(nullptr, init);
  EXPECT_EQ(nullptr, term);
}

// Seven records of 40 bytes make the 280: the class's own record first, then its five interfaces
// in a fixed order, then one with null ids that ends the table.
TEST_F(ExportsTest, ClassInfoTableHoldsTheClassItsFiveInterfacesAndATerminator) {
  CountingAllocator allocator = {&kCountingTable};
  ClassInfoRecord* table = nullptr;
  ASSERT_EQ(kOk, host.plugin().getClassInfo(reinterpret_cast<HostAllocator*>(&allocator), &table));
  EXPECT_EQ(280, allocator.askedBytes);
  const Guid* expected[] = {&kClassEntryId,  &kRegistrarId,    &kFileFormatInfoId,
                            &kImportAgentId, &kExportAgentId, &kPixelReceptorId};
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(sameGuid(kClassId, table[i].classId)) << i;
    EXPECT_EQ(1, table[i].classVersion) << i;
    EXPECT_TRUE(sameGuid(*expected[i], table[i].interfaceId)) << i;
    EXPECT_EQ(1, table[i].interfaceVersion) << i;
  }
  EXPECT_TRUE(sameGuid(kNullId, table[6].classId));
  EXPECT_TRUE(sameGuid(kNullId, table[6].interfaceId));
  // The block came from malloc through the test's allocator, and the caller owns it once
  // getClassInfo succeeds.
  std::free(table);
}

TEST_F(ExportsTest, ClassInfoWithoutMemoryGivesNullAndOutOfMemory) {
  CountingAllocator allocator = {&kCountingTable};
  allocator.refuse = true;
  // Any non-null value will do: the null expected below then proves that the call cleared the
  // pointer itself.
  ClassInfoRecord* table = reinterpret_cast<ClassInfoRecord*>(&allocator);
  EXPECT_EQ(kErrOutOfMemory, host.plugin().getClassInfo(reinterpret_cast<HostAllocator*>(&allocator), &table));
  EXPECT_EQ(280, allocator.askedBytes);
  EXPECT_EQ(nullptr, table);
}

TEST_F(ExportsTest, GetInterfaceMatchesOnlyTheFiveInterfacesOfTheClass) {
  ComponentInstance* instance = host.newInstance();
  struct Case {
    const Guid* classId;
    const Guid* interfaceId;
    Result expected;
  } cases[] = {
      {nullptr, &kRegistrarId, kOk},
      {&kClassId, &kPixelReceptorId, kOk},
      {&kImportAgentId, &kRegistrarId, kErrNoInterface},  // another class
      {&kClassId, &kClassEntryId, kErrNoInterface},       // the class's own record is no interface
      {nullptr, &kNullId, kErrNoInterface},
  };
  for (const Case& c : cases) {
    void* object = &instance;  // must stay untouched on kErrNoInterface
    Result result = host.plugin().getInterface(instance, c.classId, c.interfaceId, &object);
    EXPECT_EQ(c.expected, result);
    if (result == kOk) {
      ASSERT_NE(nullptr, object);
      // The object may be a registrar or a pixel receptor; nothing but release is called through
      // this pointer.
      release(static_cast<Registrar*>(object));
    } else {
      EXPECT_EQ(static_cast<void*>(&instance), object);
    }
  }
  host.releaseInstance(instance);
}

// The count spans instances: releasing the first instance's object is not enough while the second
// still has one. Both instances are alive when unloading is finally allowed, so only objects hold
// the library, not instances.
TEST_F(ExportsTest, CanUnloadOnlyWhileNoObjectOfAnyInstanceLives) {
  ComponentInstance* first = host.newInstance();
  ComponentInstance* second = host.newInstance();
  Registrar* a = nullptr;
  FileFormatInfo* b = nullptr;
  ASSERT_EQ(kOk, host.create(first, kRegistrarId, &a));
  ASSERT_EQ(kOk, host.create(second, kFileFormatInfoId, &b));
  EXPECT_EQ(kErrInUse, host.plugin().canUnloadNow());
  release(a);
  EXPECT_EQ(kErrInUse, host.plugin().canUnloadNow());
  release(b);
  EXPECT_EQ(kOk, host.plugin().canUnloadNow());
  host.releaseInstance(first);
  host.releaseInstance(second);
}

TEST_F(ExportsTest, GetClassObjectAlwaysRefuses) {
  // Points at itself, a value no call would produce by chance, to show that the refusal leaves it
  // alone. The second call passes null for everything, including the result.
  void* out = &out;
  EXPECT_EQ(kErrNoClass, host.plugin().getClassObject(&kClassId, &kRegistrarId, &out));
  EXPECT_EQ(kErrNoClass, host.plugin().getClassObject(nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<void*>(&out), out);
}

}  // namespace

namespace {

// A host may unload the library whenever DllCanUnloadNow allows it and load it
// again later: nothing the library takes from the process may stay behind.
TEST(ReloadTest, LoadsAndUnloadsThousandsOfTimesInOneProcess) {
  // Every round goes through a whole life in the order a host must keep: load, instance, object,
  // then release in reverse, ask, unload. A resource left behind in each round adds up over 3000
  // of them until a load or create fails, and the message names the round.
  for (int i = 0; i < 3000; ++i) {
    refhost::Host host;
    std::string error;
    ASSERT_TRUE(host.load(refhost::defaultPluginPath(), &error)) << "load " << i << ": " << error;
    ComponentInstance* instance = host.newInstance();
    Registrar* registrar = nullptr;
    ASSERT_EQ(kOk, host.create(instance, kRegistrarId, &registrar)) << i;
    release(registrar);
    host.releaseInstance(instance);
    ASSERT_EQ(kOk, host.plugin().canUnloadNow());
    host.unload();
  }
}

}  // namespace
