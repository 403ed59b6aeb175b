// Host failures in the agent's own operations.
#include <gtest/gtest.h>

#include "export_fixture.h"
#include "qdx_model.h"

namespace {

using refhost::HostOp;
using AgentFailures = ExportFixture;

// The constructor's default options: factory, dictionary, the put.
TEST_F(AgentFailures, CreationFailsWithTheDefaultOptions) {
  for (HostOp op : {HostOp::CreateService, HostOp::FactoryCreate, HostOp::DictionaryPut}) {
    host.faults().clear();
    host.faults().failNth(op, 1, kErrInUse);
    // The variable starts as its own address, which cannot be null, so the null check below proves
    // that create wrote the null and did not just leave the argument alone.
    ExportAgent* failed = reinterpret_cast<ExportAgent*>(&failed);
    EXPECT_EQ(host.create(instance, kExportAgentId, &failed), kErrInUse) << refhost::opName(op);
    EXPECT_EQ(failed, nullptr);
  }
  host.faults().clear();
}

TEST_F(AgentFailures, NewDefaultOptionsGiveNullOnFailure) {
  for (HostOp op : {HostOp::CreateService, HostOp::FactoryCreate, HostOp::DictionaryPut}) {
    host.faults().clear();
    host.faults().failNth(op, 1, kErrInUse);
    HostDictionary* out = reinterpret_cast<HostDictionary*>(&out);
    EXPECT_EQ(agent->table->newDefaultOptions(agent, &out), kErrInUse) << refhost::opName(op);
    EXPECT_EQ(out, nullptr);
  }
  host.faults().clear();
}

TEST_F(AgentFailures, SetSourceKeepsTheStoredSourceWhenTheQueryFails) {
  auto kept = model::patterned(2, 3, kPixelRgb, 8);
  HostImageSource* first = host.newImageSource(kept);
  ASSERT_EQ(agent->table->setSource(agent, first), kOk);
  // With the test's own reference gone, the export at the end depends on the one the agent took.
  release(first);
  for (HostOp op : {HostOp::SourceReceptorTypeCount, HostOp::SourceReceptorType}) {
    HostImageSource* other = host.newImageSource(model::patterned(4, 4, kPixelRgb));
    // Clearing after newImageSource restarts the counts, so the first failing call is one that
    // setSource makes.
    host.faults().clear();
    host.faults().failNth(op, 1, kErrInUse);
    EXPECT_EQ(agent->table->setSource(agent, other), kErrInUse) << refhost::opName(op);
    host.faults().clear();
    release(other);
  }
  std::vector<uint8_t> file;
  ASSERT_EQ(exportStored(&file), kOk);
  // The file is that of the 2 x 3 image; a refused 4 x 4 source would give other sizes in the
  // header.
  EXPECT_EQ(file, model::file(*kept, 3, 0));
}

TEST_F(AgentFailures, SetOptionsWhoseReadFailsKeepsTheInstancesFields) {
  HostDictionary* options = host.newDictionary();
  const int32_t bits = 32;
  ASSERT_EQ(options->table->put(options, kDictInt32, &bits, 4, kBitsPerPixelKey), kOk);
  host.faults().clear();
  host.faults().failNth(HostOp::DictionaryGet, 1, kErrInUse);
  EXPECT_EQ(agent->table->setOptions(agent, options), kErrInUse);
  host.faults().clear();
  // Had 32 been read, both fields would be 1, so the zeros show that the failed read changed
  // neither.
  EXPECT_EQ(instance->exportWithAlpha, 0);
  EXPECT_EQ(instance->optionsSet, 0);
  HostDictionary* stored = nullptr;
  ASSERT_EQ(agent->table->getOptions(agent, &stored), kOk);
  // The dictionary itself is stored although setOptions returned an error.
  EXPECT_EQ(stored, options);
  release(stored);
  release(options);
}

}  // namespace
