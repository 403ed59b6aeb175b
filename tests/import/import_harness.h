// What the import tests share: a loaded plug-in with one ImportAgent, a way to
// import bytes into the host's recording receptor, and the pixels a level
// should arrive as, worked out from the fixture's samples alone.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "import/qdx_fixture.h"
#include "plugin_test.h"

struct ImportRun {
  Result result = kOk;
  std::shared_ptr<refhost::ReceivedImage> received;
};

class PluginImportTest : public PluginTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Imports `bytes` through the plug-in's ImportAgent into a new recording receptor.
  ImportRun run(const std::vector<uint8_t>& bytes, refhost::ReceptorChoice choice = {});

  ImportAgent* agent = nullptr;
};

// A stream over `bytes`, opened for reading, with the memory service: for
// tests of the reader's parts without the exports.
class DirectReaderTest : public ::testing::Test {
 protected:
  void TearDown() override;
  HostStream* openStream(const std::vector<uint8_t>& bytes);

  refhost::Host host;
  HostMemory* memory = host.memory();
  std::vector<HostStream*> streams;
};

// The bytes of `level` as the host should receive them in `pixelType`.
std::vector<uint8_t> expectedPixels(const fixture::Recipe& recipe, int32_t level, int32_t pixelType);

// Pixel value patterns that differ by level, position and channel.
uint8_t patternSample(int32_t level, int32_t x, int32_t y, int32_t channel);

// A file of width × height in colorMode with channelCount channels, sampled by patternSample.
fixture::Recipe recipeOf(int32_t width, int32_t height, int32_t colorMode, int32_t channelCount);
