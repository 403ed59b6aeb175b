// Every host call of a whole import failed in turn, and every read come back
// short: each run ends with the failure, the receptor sees exactly the calls
// made before it plus one end if it had begun, and the host gets back
// everything it handed out. Closing the stream at the end is the one call
// whose result the import ignores.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "abi/ids.h"
#include "abi/import_agent.h"
#include "import/qdx_fixture.h"
#include "sweep.h"

namespace {

using fixture::Form;
using refhost::HostOp;
using Calls = std::vector<std::string>;
using Inject = std::function<void(refhost::Faults&)>;

struct ImportCase {
  const char* name;
  int32_t colorMode;
  int32_t channelCount;
  int32_t pixelType;  // asked of the import
  int32_t level;
};

// 140 x 130: two bands and two tile columns at level 0; records raw,
// run-length and solid in turn, groups stored last tile first.
fixture::Recipe recipeOf(const ImportCase& c) {
  fixture::Recipe recipe;
  recipe.width = 140;
  recipe.height = 130;
  recipe.colorMode = c.colorMode;
  recipe.channelCount = c.channelCount;
  recipe.reverseGroups = true;
  recipe.form = [](int32_t level, int32_t column, int32_t row, int32_t channel) {
    return Form((level + column + row + channel) % 3);
  };
  recipe.sample = [form = recipe.form](int32_t level, int32_t x, int32_t y, int32_t channel) {
    if (form(level, x / 128, y / 128, channel) == Form::Solid) return uint8_t(40 * channel + level);
    return uint8_t(x * 3 + y * 5 + channel * 71 + level * 11);
  };
  return recipe;
}

struct ImportOutcome : sweep::Outcome {
  Calls calls;
  std::vector<std::string> violations;
};

// One run in the loaded host, from a new instance to its last release.
ImportOutcome importOnce(refhost::Host& host, const std::vector<uint8_t>& file, const ImportCase& c,
                         const Inject& inject) {
  ImportOutcome outcome;
  ComponentInstance* instance = host.newInstance();
  ImportAgent* agent = nullptr;
  if (host.create(instance, kImportAgentId, &agent) == kOk) {
    auto data = std::make_shared<refhost::StreamData>();
    data->bytes = file;
    void* dataObject = host.newDataObject(data);
    agent->table->setSource(agent, dataObject);
    refhost::ReceptorChoice choice;
    choice.pixelType = c.pixelType;
    choice.size = {130 >> c.level, 140 >> c.level};
    auto received = std::make_shared<refhost::ReceivedImage>();
    PixelReceptor* receptor = host.newReceptor(choice, received);
    host.faults().clear();
    inject(host.faults());
    outcome.result = agent->table->importTo(agent, receptor, &kPixelReceptorId);
    outcome.log = host.faults().callLog();
    host.faults().clear();
    release(receptor);
    agent->table->setSource(agent, nullptr);
    host.releaseDataObject(dataObject);
    release(agent);
    for (const std::string& call : received->calls) {
      if (call != "init" && call != "reservedOperation") outcome.calls.push_back(call);
    }
    outcome.violations = received->violations;
  }
  host.releaseInstance(instance);
  outcome.balanced = host.balanced(&outcome.leftovers);
  return outcome;
}

const char* receptorCallName(HostOp op) {
  switch (op) {
    case HostOp::ReceptorNegotiate: return "negotiate";
    case HostOp::ReceptorBegin: return "begin";
    case HostOp::ReceptorPutRow: return "putRow";
    default: return "end";
  }
}

// The receptor calls of a run whose call k failed: those before it, the failing
// one if it is the receptor's, and one end if a begin had succeeded.
Calls callsWhenFailing(const std::vector<HostOp>& log, int64_t k) {
  Calls calls;
  bool begun = false;
  for (int64_t i = 1; i <= k; ++i) {
    HostOp op = log[size_t(i - 1)];
    if (!sweep::isReceptorCall(op)) continue;
    calls.push_back(receptorCallName(op));
    if (op == HostOp::ReceptorBegin) begun = i < k;
    if (op == HostOp::ReceptorEnd) begun = false;
  }
  if (begun) calls.push_back("end");
  return calls;
}

class ImportSweep : public ::testing::TestWithParam<ImportCase> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load(refhost::defaultPluginPath(), &error)) << error;
  }

  void expectRun(const ImportOutcome& run, Result result, const Calls& calls, const std::string& where) {
    EXPECT_EQ(run.result, result) << where;
    EXPECT_EQ(run.calls, calls) << where;
    EXPECT_TRUE(run.violations.empty()) << where << ": " << run.violations.front();
    EXPECT_TRUE(run.balanced) << where << ": " << run.leftovers;
  }

  refhost::Host host;
};

TEST_P(ImportSweep, EveryCallFailingAndEveryReadShort) {
  const ImportCase& c = GetParam();
  std::vector<uint8_t> file = fixture::build(recipeOf(c));
  ImportOutcome clean = importOnce(host, file, c, [](refhost::Faults&) {});
  ASSERT_EQ(clean.result, kOk) << clean.leftovers;
  ASSERT_TRUE(clean.balanced) << clean.leftovers;
  const std::vector<HostOp>& log = clean.log;
  int32_t rows = 130 >> c.level;
  ASSERT_EQ(clean.calls.size(), size_t(rows) + 3);
  ASSERT_EQ(log.back(), HostOp::StreamClose);

  for (int64_t k = 1; k <= int64_t(log.size()); ++k) {
    HostOp op = log[size_t(k - 1)];
    std::string where = sweep::describeCall(log, k);
    ImportOutcome run = importOnce(host, file, c, [k](refhost::Faults& faults) { faults.failCall(k, sweep::kInjected); });
    if (op == HostOp::StreamClose) {
      expectRun(run, kOk, clean.calls, where);
    } else {
      expectRun(run, sweep::isAllocation(op) ? kErrOutOfMemory : sweep::kInjected, callsWhenFailing(log, k), where);
    }
    // A receptor that asks to stop is no failure.
    if (sweep::isReceptorCall(op)) {
      ImportOutcome stop = importOnce(host, file, c, [k](refhost::Faults& faults) { faults.failCall(k, kErrStop); });
      expectRun(stop, kOk, callsWhenFailing(log, k), where + " answering kErrStop");
    }
  }

  std::vector<int64_t> reads = sweep::readPositions(log);
  for (size_t i = 0; i < reads.size(); ++i) {
    int n = int(i) + 1;
    ImportOutcome run = importOnce(host, file, c, [n](refhost::Faults& faults) { faults.shortRead(n, 0); });
    expectRun(run, kErrOutOfMemory, callsWhenFailing(log, reads[i]),
              "read " + std::to_string(n) + ", " + sweep::describeCall(log, reads[i]));
  }
  std::cout << "import sweep " << c.name << ": " << log.size() << " calls, " << reads.size() << " reads, "
            << log.size() + reads.size() << " failure points\n";
}

INSTANTIATE_TEST_SUITE_P(Imports, ImportSweep,
                         ::testing::Values(ImportCase{"RgbLevel0", 0, 3, kPixelRgb, 0},
                                           ImportCase{"RgbAlphaLevel1", 0, 4, kPixelRgba, 1},
                                           ImportCase{"CmykLevel0", 1, 4, kPixelCmyk, 0},
                                           ImportCase{"CmykAlphaAsRgbaLevel2", 1, 5, kPixelRgba, 2},
                                           ImportCase{"GreyLevel0", 2, 1, kPixelIndex, 0},
                                           ImportCase{"GreyAlphaAsRgbLevel1", 2, 2, kPixelRgb, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
