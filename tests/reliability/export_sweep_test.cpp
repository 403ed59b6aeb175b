// Every host call of a whole exportToFile failed in turn, and every read come
// back short: each run ends with the failure, and the host gets back
// everything it handed out.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iostream>

#include "host/dictionary.h"
#include "abi/export_agent.h"
#include "abi/ids.h"
#include "sweep.h"
#include "host/file_services.h"
#include "host/image_source.h"

namespace {

using refhost::HostOp;
using Inject = std::function<void(refhost::Faults&)>;

struct ExportCase {
  const char* name;
  int32_t pixelType;     // of the source image
  int32_t bitsPerPixel;  // handed over as options; 0 for none
};

// 130 x 6: two tile columns at level 0, one band, levels 1 and 2 with a tile each.
constexpr int32_t kWidth = 130;
constexpr int32_t kHeight = 6;

std::shared_ptr<refhost::Image> imageOf(int32_t pixelType) {
  auto image = std::make_shared<refhost::Image>();
  image->width = kWidth;
  image->height = kHeight;
  image->pixelType = pixelType;
  size_t bytes = size_t(kWidth) * kHeight * (pixelType == 0 ? 3 : 4);
  for (size_t i = 0; i < bytes; ++i) image->pixels.push_back(static_cast<uint8_t>(i * 37 + i / 7));
  return image;
}

// One run in the loaded host, from a new instance to its last release.
sweep::Outcome exportOnce(refhost::Host& host, const ExportCase& c, const Inject& inject) {
  sweep::Outcome outcome;
  ComponentInstance* instance = host.newInstance();
  ExportAgent* agent = nullptr;
  if (host.create(instance, kExportAgentId, &agent) == kOk) {
    HostImageSource* source = host.newImageSource(imageOf(c.pixelType));
    agent->table->setSource(agent, source);
    release(source);
    if (c.bitsPerPixel) {
      HostDictionary* options = host.newDictionary();
      int32_t bits = c.bitsPerPixel;
      options->table->put(options, kDictInt32, &bits, 4, kBitsPerPixelKey);
      agent->table->setOptions(agent, options);
      release(options);
    }
    std::string path = std::string("reliability_sweep_") + c.name + ".qdx";
    FileSpec fileSpec = host.fileSpec(path);
    host.faults().clear();
    inject(host.faults());
    outcome.result = agent->table->exportToFile(agent, &fileSpec);
    outcome.log = host.faults().callLog();
    host.faults().clear();
    release(agent);
    std::remove(path.c_str());
  }
  host.releaseInstance(instance);
  outcome.balanced = host.balanced(&outcome.leftovers);
  return outcome;
}

class ExportSweep : public ::testing::TestWithParam<ExportCase> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load(refhost::defaultPluginPath(), &error)) << error;
  }

  refhost::Host host;
};

TEST_P(ExportSweep, EveryCallFailingAndEveryReadShort) {
  const ExportCase& c = GetParam();
  sweep::Outcome clean = exportOnce(host, c, [](refhost::Faults&) {});
  ASSERT_EQ(clean.result, kOk) << clean.leftovers;
  ASSERT_TRUE(clean.balanced) << clean.leftovers;
  const std::vector<HostOp>& log = clean.log;
  // The export reaches every kind of host call it makes.
  for (HostOp op : {HostOp::CreateService, HostOp::PathFromFileSpec, HostOp::StreamFromFileSpec, HostOp::StreamOpen,
                    HostOp::InstanceQueryInterface, HostOp::SourcePushTo, HostOp::ServicesQueryInterface,
                    HostOp::MemoryAlloc, HostOp::MemoryLock, HostOp::StreamWrite, HostOp::StreamGetPosition,
                    HostOp::StreamSetPosition, HostOp::StreamGetEnd, HostOp::StreamRead, HostOp::StreamFlush,
                    HostOp::StreamClose}) {
    EXPECT_NE(std::find(log.begin(), log.end(), op), log.end()) << refhost::opName(op);
  }

  for (int64_t k = 1; k <= int64_t(log.size()); ++k) {
    HostOp op = log[size_t(k - 1)];
    sweep::Outcome run = exportOnce(host, c, [k](refhost::Faults& faults) { faults.failCall(k, sweep::kInjected); });
    // A flush or close that fails means the file may not be whole: no success either.
    Result expected = sweep::isAllocation(op) ? kErrOutOfMemory : sweep::kInjected;
    EXPECT_EQ(run.result, expected) << sweep::describeCall(log, k);
    EXPECT_TRUE(run.balanced) << sweep::describeCall(log, k) << ": " << run.leftovers;
  }

  // Every read while levels are built brings source groups back, and a short
  // one would average stale bytes into the file: it fails the export.
  std::vector<int64_t> reads = sweep::readPositions(log);
  for (size_t i = 0; i < reads.size(); ++i) {
    int n = int(i) + 1;
    sweep::Outcome run = exportOnce(host, c, [n](refhost::Faults& faults) { faults.shortRead(n, 0); });
    EXPECT_EQ(run.result, kErrOutOfMemory) << "read " << n << ", " << sweep::describeCall(log, reads[i]);
    EXPECT_TRUE(run.balanced) << "read " << n << ": " << run.leftovers;
  }
  std::cout << "export sweep " << c.name << ": " << log.size() << " calls, " << reads.size() << " reads, "
            << log.size() + reads.size() << " failure points\n";
}

INSTANTIATE_TEST_SUITE_P(Exports, ExportSweep,
                         ::testing::Values(ExportCase{"Rgb", kPixelRgb, 0}, ExportCase{"RgbWidenedToAlpha", kPixelRgb, 32},
                                           ExportCase{"Cmyk", kPixelCmyk, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
