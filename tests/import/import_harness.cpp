/*
 * Drives the plug-in's agent and the host's streams for the import tests, and works out the pixels
 * they compare against. An import wraps the bytes in a data object, sets it as the agent's source,
 * imports into a recording receptor and then gives both back. The recording is shared, so it
 * outlives the receptor. The expected pixels come straight from the recipe's sample function and
 * never pass through the file bytes, so a reader error can't hide in them.
 */
#include "import/import_harness.h"

#include <algorithm>

#include "abi/ids.h"
#include "host/stream.h"

void PluginImportTest::SetUp() {
  PluginTest::SetUp();
  // A fatal failure in the base SetUp returns from that function alone, so without this check the
  // agent would be created from an instance that may not be there.
  if (HasFatalFailure()) return;
  ASSERT_EQ(host.create(instance, kImportAgentId, &agent), kOk);
}

void PluginImportTest::TearDown() {
  // The agent is null when SetUp stopped early. It goes before the base class takes down what it
  // came from.
  if (agent) release(agent);
  PluginTest::TearDown();
}

ImportRun PluginImportTest::run(const std::vector<uint8_t>& bytes, refhost::ReceptorChoice choice) {
  ImportRun outcome;
  outcome.received = std::make_shared<refhost::ReceivedImage>();
  auto data = std::make_shared<refhost::StreamData>();
  data->bytes = bytes;
  void* dataObject = host.newDataObject(data);
  EXPECT_EQ(agent->table->setSource(agent, dataObject), kOk);
  PixelReceptor* receptor = host.newReceptor(choice, outcome.received);
  outcome.result = agent->table->importTo(agent, receptor, &kPixelReceptorId);
  release(receptor);
  // Detaches the source while the data object is still held, so the agent isn't left pointing at
  // it.
  EXPECT_EQ(agent->table->setSource(agent, nullptr), kOk);
  host.releaseDataObject(dataObject);
  // The message is evaluated only when the check fails, so front() isn't called on an empty list.
  EXPECT_TRUE(outcome.received->violations.empty()) << outcome.received->violations.front();
  return outcome;
}

void DirectReaderTest::TearDown() {
  for (HostStream* stream : streams) {
    // Streams are closed and released before the memory service, and the balance is checked last,
    // when nothing should be outstanding.
    stream->table->close(stream);
    release(stream);
  }
  release(memory);
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;
}

HostStream* DirectReaderTest::openStream(const std::vector<uint8_t>& bytes) {
  auto data = std::make_shared<refhost::StreamData>();
  data->bytes = bytes;
  HostStream* stream = host.newMemoryStream(data);
  EXPECT_EQ(stream->table->open(stream, kStreamReadAccess, kStreamReadMode), kOk);
  // TearDown closes and releases the stream, so a test must not do so itself.
  streams.push_back(stream);
  return stream;
}

namespace {

// Only the lower bound can be passed: 255 - 200 - 100 is -45 and becomes 0, while the result can't
// exceed 255.
uint8_t clipped(int32_t value) { return static_cast<uint8_t>(std::max(0, value)); }

}  // namespace

std::vector<uint8_t> expectedPixels(const fixture::Recipe& recipe, int32_t level, int32_t pixelType) {
  fixture::Level size = fixture::levelOf(recipe, level);
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < size.height; ++y) {
    for (int32_t x = 0; x < size.width; ++x) {
      auto s = [&](int32_t channel) { return recipe.sample(level, x, y, channel); };
      if (recipe.colorMode == 0) {
        for (int32_t c = 0; c < (pixelType == 1 ? 4 : 3); ++c) out.push_back(s(c));
      } else if (recipe.colorMode == 1 && pixelType == 4) {
        for (int32_t c = 0; c < 4; ++c) out.push_back(s(c));
      } else if (recipe.colorMode == 1) {
        for (int32_t c = 0; c < 3; ++c) out.push_back(clipped(255 - s(c) - s(3)));
        if (pixelType == 1) out.push_back(s(4));
      } else if (pixelType == 2 || pixelType == 3) {
        out.push_back(s(0));
        if (pixelType == 3) out.push_back(s(1));
      } else {
        for (int32_t c = 0; c < 3; ++c) out.push_back(s(0));
        if (pixelType == 1) out.push_back(s(1));
      }
    }
  }
  return out;
}

uint8_t patternSample(int32_t level, int32_t x, int32_t y, int32_t channel) {
  // The sum is cut to its low 8 bits: level 0, x 10, y 10, channel 1 gives 70 + 130 + 61 + 0 + 20
  // = 281, stored as 25.
  return static_cast<uint8_t>(x * 7 + y * 13 + channel * 61 + level * 29 + (x * y) / 5);
}

fixture::Recipe recipeOf(int32_t width, int32_t height, int32_t colorMode, int32_t channelCount) {
  fixture::Recipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colorMode = colorMode;
  recipe.channelCount = channelCount;
  recipe.sample = patternSample;
  return recipe;
}
