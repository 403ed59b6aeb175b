// Interface objects: creation, reference counting, forwarding and destruction.
// The creators are called directly, so the library's own liveObjectCount can be read.
#include <gtest/gtest.h>

#include "abi/ids.h"
#include "frame/class_table.h"
#include "plugin_test.h"

namespace {

// Creates interface objects straight from the creator functions and follows three numbers as they
// live and die: the object's refCount, the test binary's liveObjectCount and the host's reference
// count of the instance. Each test notes the numbers first and expects them back once its objects
// are released. TearDown repeats the check on liveObjectCount after the base class has cleaned up,
// so a forgotten release fails the test that caused it.
class LifetimeTest : public PluginTest {
 protected:
  void TearDown() override {
    PluginTest::TearDown();
    EXPECT_EQ(0, liveObjectCount);
  }
};

// The cast from void* moves no pointer, so it holds only while the InterfaceObject part sits at
// the very start of an object.
InterfaceObject* head(void* object) { return static_cast<InterfaceObject*>(object); }

TEST_F(LifetimeTest, EveryCreatorCountsTheObjectAndHoldsTheInstanceTwice) {
  for (InterfaceCreator creator : {createRegistrar, createFileFormatInfo, createImportAgent, createPixelReceptor}) {
    int32_t refsBefore = host.instanceReferences(instance);
    int32_t liveBefore = liveObjectCount;
    void* object = nullptr;
    ASSERT_EQ(kOk, creator(instance, &object));
    EXPECT_EQ(1, head(object)->refCount);
    EXPECT_EQ(instance, head(object)->instance);
    EXPECT_EQ(liveBefore + 1, liveObjectCount);
    // A living object holds refCount + 1 instance references: 2 after creation, 3 after
    // objectAddReference, 2 again after one release and 0 after the last.
    EXPECT_EQ(refsBefore + 2, host.instanceReferences(instance));

    EXPECT_EQ(2, objectAddReference(head(object)));
    EXPECT_EQ(refsBefore + 3, host.instanceReferences(instance));
    auto* asRegistrar = static_cast<Registrar*>(object);  // every table starts with the common slots
    EXPECT_EQ(1, release(asRegistrar));
    EXPECT_EQ(refsBefore + 2, host.instanceReferences(instance));

    int64_t blocksBefore = host.accounts().allocatorBlocks;
    EXPECT_EQ(0, release(asRegistrar));
    EXPECT_EQ(blocksBefore - 1, host.accounts().allocatorBlocks);
    EXPECT_EQ(liveBefore, liveObjectCount);
    EXPECT_EQ(refsBefore, host.instanceReferences(instance));
  }
}

TEST_F(LifetimeTest, FailedAllocationCountsNothingAndTakesNoReference) {
  int32_t refsBefore = host.instanceReferences(instance);
  host.faults().failNth(refhost::HostOp::AllocatorAlloc, 1);
  // The out pointer starts as a non-null address, so the null found below must have been written
  // by the failing creator.
  void* object = &object;
  EXPECT_EQ(kErrOutOfMemory, createRegistrar(instance, &object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(0, liveObjectCount);
  EXPECT_EQ(refsBefore, host.instanceReferences(instance));
}

TEST_F(LifetimeTest, QueryInterfaceAnswersExactlyAsTheInstanceDoes) {
  Registrar* registrar = nullptr;
  ASSERT_EQ(kOk, createRegistrar(instance, reinterpret_cast<void**>(&registrar)));

  // The host's instance answers with a new object of the loaded library.
  FileFormatInfo* info = nullptr;
  EXPECT_EQ(kOk, registrar->table->common.queryInterface(registrar, &kFileFormatInfoId,
                                                         reinterpret_cast<void**>(&info)));
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(instance, head(info)->instance);
  EXPECT_EQ(kErrInUse, host.plugin().canUnloadNow());
  release(info);
  // The registrar is still alive here, yet the library may unload: the registrar was counted in
  // the test's own liveObjectCount, not in that of the loaded library.
  EXPECT_EQ(kOk, host.plugin().canUnloadNow());

  host.faults().failNth(refhost::HostOp::InstanceQueryInterface, 2, kErrNoClass);  // the first one succeeded above
  void* none = nullptr;
  EXPECT_EQ(kErrNoClass, registrar->table->common.queryInterface(registrar, &kFileFormatInfoId, &none));
  EXPECT_EQ(kErrNoInterface, registrar->table->common.queryInterface(registrar, &kClassEntryId, &none));
  release(registrar);
}

}  // namespace
