// The ImportAgent's slots other than importTo.
#include <vector>

#include "abi/ids.h"
#include "import/import_harness.h"

namespace {

using refhost::HostOp;

using ImportAgentTest = PluginImportTest;

// Calls the agent's slots through its function table and checks result codes, out parameters and
// reference counts. Out parameters are given a known value before a call, so that what the slot
// wrote or left alone can be told apart. Host objects made by a test are released by it, and their
// counts show what the agent holds in between.
TEST_F(ImportAgentTest, ReceptorTypes) {
  int32_t count = 0;
  EXPECT_EQ(agent->table->receptorTypeCount(agent, &count), kOk);
  EXPECT_EQ(count, 1);
  Guid id = kNullId;
  EXPECT_EQ(agent->table->receptorType(agent, 0, &id), kOk);
  EXPECT_TRUE(sameGuid(id, kPixelReceptorId));
  // One index just past the only entry and one below zero; both must be refused with the id still
  // null.
  for (int32_t index : {1, -1}) {
    id = kNullId;
    EXPECT_EQ(agent->table->receptorType(agent, index, &id), kErrFailed);
    EXPECT_TRUE(sameGuid(id, kNullId));
  }
}

TEST_F(ImportAgentTest, SetSourceHoldsOneReferenceOfItsOwn) {
  // Both data objects share one stream, but each has a reference count of its own.
  auto data = std::make_shared<refhost::StreamData>();
  void* first = host.newDataObject(data);
  void* second = host.newDataObject(data);
  ASSERT_EQ(host.dataObjectReferences(first), 1);
  EXPECT_EQ(agent->table->setSource(agent, first), kOk);
  EXPECT_EQ(host.dataObjectReferences(first), 2);
  // The agent swaps its reference: first falls from 2 to 1 and second rises from 1 to 2. Setting
  // null afterwards brings second back to 1.
  EXPECT_EQ(agent->table->setSource(agent, second), kOk);
  EXPECT_EQ(host.dataObjectReferences(first), 1);
  EXPECT_EQ(host.dataObjectReferences(second), 2);
  EXPECT_EQ(agent->table->setSource(agent, nullptr), kOk);
  EXPECT_EQ(host.dataObjectReferences(second), 1);
  // Without a source the import has nothing to read.
  auto received = std::make_shared<refhost::ReceivedImage>();
  PixelReceptor* receptor = host.newReceptor({}, received);
  EXPECT_EQ(agent->table->importTo(agent, receptor, &kPixelReceptorId), kErrOutOfMemory);
  // The import fails before it makes a single call to the receptor.
  EXPECT_TRUE(received->calls.empty());
  release(receptor);
  // A source still held when the agent goes is released with it.
  EXPECT_EQ(agent->table->setSource(agent, first), kOk);
  release(agent);
  // Cleared because the last reference is gone and the pointer must not be released again.
  agent = nullptr;
  EXPECT_EQ(host.dataObjectReferences(first), 1);
  host.releaseDataObject(first);
  host.releaseDataObject(second);
}

TEST_F(ImportAgentTest, OptionsAreNewEmptyDictionaries) {
  HostDictionary* one = nullptr;
  HostDictionary* two = nullptr;
  ASSERT_EQ(agent->table->getOptions(agent, &one), kOk);
  ASSERT_EQ(agent->table->getOptions(agent, &two), kOk);
  ASSERT_NE(one, nullptr);
  EXPECT_NE(one, two);
  // No value was put into either dictionary, which is what shows them to be empty.
  EXPECT_TRUE(host.putLog().empty());
  EXPECT_EQ(agent->table->setOptions(agent, one), kOk);
  release(one);
  release(two);

  HostDictionary* held = host.newDictionary();
  // A second copy of the pointer, since showOptions overwrites place with null and held is still
  // needed for the release.
  HostDictionary* place = held;
  EXPECT_EQ(agent->table->showOptions(agent, nullptr, &place), kErrFailed);
  EXPECT_EQ(place, nullptr);
  release(held);  // still ours: showOptions must not have released it
}

TEST_F(ImportAgentTest, FailedOptionsLeaveNullAndNothingHeld) {
  struct Case {
    HostOp op;
    Result code;
  };
  // The two host calls that can fail on the way to a dictionary; each code must reach the caller
  // unchanged.
  for (Case c : {Case{HostOp::CreateService, kErrNoClass}, Case{HostOp::FactoryCreate, kErrOutOfMemory}}) {
    host.faults().clear();
    // Calls are counted from the host's start, so count + 1 names the next one.
    host.faults().failNth(c.op, host.faults().count(c.op) + 1, c.code);
    // Any non-null address will do: it is never followed, and only shows that the slot stores null
    // on failure.
    HostDictionary* out = reinterpret_cast<HostDictionary*>(&c);
    EXPECT_EQ(agent->table->newDefaultOptions(agent, &out), c.code) << refhost::opName(c.op);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ImportAgentTest, ReservedSlotsChangeNothing) {
  EXPECT_EQ(agent->table->reserved10(agent, 1, 2), kOk);
  // Starts at 5 so that the 0 below proves the slot wrote it, although it returns a failure.
  int32_t value = 5;
  EXPECT_EQ(agent->table->reserved11(agent, &value), kErrFailed);
  EXPECT_EQ(value, 0);
  char text[4] = "abc";
  value = 5;
  EXPECT_EQ(agent->table->reserved12(agent, 7, text, &value), kErrFailed);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(value, 0);
  EXPECT_EQ(agent->table->reserved13(agent, 7), kErrFailed);
}

}  // namespace
