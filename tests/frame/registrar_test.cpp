// Registrar::registerEntries: three entries, nine values, stopping at the first failure.
#include <gtest/gtest.h>

#include "abi/ids.h"
#include "plugin_test.h"

namespace {

// Has the host create a registrar, lets it write its entries into the host's registry and compares
// the registry's log with a fixed list. The fixture serves the run that succeeds; the failure
// cases build a host each and expect a leading part of the same list. The registrar has to be
// released before its instance and host go.
class RegistrarTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it is checked here
    // before host and instance are used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(kOk, host.create(instance, kRegistrarId, &registrar));
  }
  void TearDown() override {
    // The pointer is still null when SetUp stopped early, and then there is nothing to release.
    if (registrar) release(registrar);
    PluginTest::TearDown();
  }
  Result registerEntries() { return registrar->table->registerEntries(registrar, host.registry(), &context); }

  Registrar* registrar = nullptr;
  int context = 0;
};

// The order matters twice: the success test compares the whole list, and the failure test takes
// its first valuesLeft lines as the expected log.
const std::vector<std::string> kAllEntries = {
    "FileFormatInfo/Name=Pelk QDX",
    "FileFormatInfo/Format=kZilCfFormat_QDX",
    "FileFormatInfo/FileCreator=Pelk",
    "FileFormatInfo/FileTypes=QDX ",
    "FileFormatInfo/MacScrapTypes=QDX ",
    "FileFormatInfo/FileExts=*.qdx",
    "ImportAgent/UnderstoodReceptors={BCC00E6A-B303-11CF-9432-080007160DC3}",
    "ExportAgent/ProvidedReceptors={BCC00E6A-B303-11CF-9432-080007160DC3}",
    "ExportAgent/HasUI=1",
};

TEST_F(RegistrarTest, WritesThreeEntriesAndNineValuesInOrder) {
  EXPECT_EQ(kOk, registerEntries());
  EXPECT_EQ(kAllEntries, host.registryLog());
  EXPECT_EQ(3, host.faults().count(refhost::HostOp::RegistryEntry));
  // The nine puts are six for FileFormatInfo, one for ImportAgent and two for ExportAgent.
  EXPECT_EQ(9, host.faults().count(refhost::HostOp::DictionaryPut));
}

// Each case has a host of its own, so no other object of the library is alive.
TEST(RegistrarFailureTest, StopsAtTheFirstFailureAndKeepsWhatWasWritten) {
  // The n-th call of op fails, and valuesLeft lines stay in the log. When the second RegistryEntry
  // fails, the six FileFormatInfo values are already written; when the ninth DictionaryPut fails,
  // eight are.
  struct Case {
    refhost::HostOp op;
    int n;
    size_t valuesLeft;
  } cases[] = {
      {refhost::HostOp::DictionaryPut, 2, 1},   // only "Name"
      {refhost::HostOp::RegistryEntry, 2, 6},   // the ImportAgent entry can't be had
      {refhost::HostOp::DictionaryPut, 9, 8},   // "HasUI"
      {refhost::HostOp::RegistryEntry, 1, 0},
  };
  for (const Case& c : cases) {
    refhost::Host local;
    std::string error;
    ASSERT_TRUE(local.load(refhost::defaultPluginPath(), &error)) << error;
    ComponentInstance* own = local.newInstance();
    Registrar* r = nullptr;
    ASSERT_EQ(kOk, local.create(own, kRegistrarId, &r));
    local.faults().failNth(c.op, c.n, kErrNoClass);
    EXPECT_EQ(kErrNoClass, r->table->registerEntries(r, local.registry(), nullptr));
    std::vector<std::string> expected(kAllEntries.begin(), kAllEntries.begin() + c.valuesLeft);
    EXPECT_EQ(expected, local.registryLog()) << refhost::opName(c.op) << " " << c.n;
    release(r);
    // Registrar and instance are given back before balanced is asked, since anything still held
    // would count against the host.
    local.releaseInstance(own);
    std::string why;
    EXPECT_TRUE(local.balanced(&why)) << why;
  }
}

}  // namespace
