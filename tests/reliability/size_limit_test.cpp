// File offsets are int32: an export whose file would pass 2^31 - 1 bytes is
// refused when the image begins, before a byte is written, and an import
// refuses a header whose directory or band buffer could not be addressed
// before it offers the receptor anything.
#include <gtest/gtest.h>

#include <climits>

#include "abi/export_agent.h"
#include "abi/ids.h"
#include "abi/import_agent.h"
#include "host/stream.h"
#include "import/qdx_fixture.h"
#include "plugin_test.h"
#include "host/image_source.h"

namespace {

using refhost::HostOp;

using SizeLimit = PluginTest;

// The file the writer makes for an image, counted independently of it.
int64_t fileBytes(int32_t width, int32_t height, int32_t channels) {
  int64_t tiles = 0;
  for (int32_t level = 0; level < 7; ++level) {
    tiles += ((int64_t(width >> level) + 127) / 128) * ((int64_t(height >> level) + 127) / 128);
  }
  return 512 + 4 * tiles + tiles * channels * 16385;
}

TEST_F(SizeLimit, ExportOf27000By27000RgbIsRefusedAtBeginWithNothingWritten) {
  ExportAgent* agent = nullptr;
  ASSERT_EQ(host.create(instance, kExportAgentId, &agent), kOk);
  ASSERT_GT(fileBytes(27000, 27000, 3), int64_t(INT32_MAX));
  int64_t rowsMade = 0;
  HostImageSource* source = host.newGeneratedSource(27000, 27000, kPixelRgb, [&rowsMade](int32_t, int32_t width, uint8_t* out) {
    ++rowsMade;
    std::fill(out, out + 3 * size_t(width), uint8_t(0x5A));
    return true;
  });
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(agent->table->setSource(agent, source), kOk);
  auto data = std::make_shared<refhost::StreamData>();
  HostStream* stream = host.newMemoryStream(data);
  ASSERT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
  host.faults().clear();
  EXPECT_EQ(agent->table->exportToStream(agent, stream), kErrFailed);
  // begin asks for the memory service first, then refuses before any block or write.
  EXPECT_EQ(host.faults().count(HostOp::ServicesQueryInterface), 1);
  EXPECT_EQ(host.faults().count(HostOp::MemoryAlloc), 0);
  EXPECT_EQ(host.faults().count(HostOp::StreamWrite), 0);
  EXPECT_EQ(rowsMade, 0);
  EXPECT_TRUE(data->bytes.empty());
  stream->table->close(stream);
  release(stream);
  release(source);
  release(agent);
}

// At the limit exactly: the tallest 128-pixel-wide image whose file fits
// begins (header and directory written), one row taller is refused.
TEST_F(SizeLimit, BeginAcceptsTheLargestFileThatFitsAndRefusesTheNext) {
  struct Case {
    const char* name;
    int32_t pixelType;
    int32_t channels;
  };
  for (Case c : {Case{"RGB", kPixelRgb, 3}, Case{"CMYK", kPixelCmyk, 4}}) {
    SCOPED_TRACE(c.name);
    int32_t low = 1;
    int32_t high = INT32_MAX;
    while (low < high) {  // the largest height that fits
      int32_t middle = low + (high - low + 1) / 2;
      if (fileBytes(128, middle, c.channels) <= INT32_MAX) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    for (int32_t height : {low, low + 1}) {
      bool fits = height == low;
      PixelReceptor* receptor = nullptr;
      ASSERT_EQ(host.create(instance, kPixelReceptorId, &receptor), kOk);
      auto data = std::make_shared<refhost::StreamData>();
      HostStream* stream = host.newMemoryStream(data);
      ASSERT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
      ReceptorInit init = {0, 0, stream};
      ASSERT_EQ(receptor->table->init(receptor, &init), kOk);
      int32_t types[] = {c.pixelType};
      ImageSize sizes[] = {{height, 128}};
      int32_t modes[] = {0};
      ASSERT_EQ(receptor->table->negotiate(receptor, 1, types, 1, sizes, 0, 1, modes), kOk);
      ImageDescription description = {};
      description.width = 128;
      description.height = height;
      description.pixelType = c.pixelType;
      description.rowBytes = 128 * (c.pixelType == kPixelRgb ? 3 : 4);
      description.channelsPerPixel = static_cast<int16_t>(c.pixelType == kPixelRgb ? 3 : 4);
      description.bitsPerChannel = 8;
      description.firstResolution = description.secondResolution = 72;
      EXPECT_EQ(receptor->table->begin(receptor, &description), fits ? kOk : kErrFailed) << height;
      int64_t tiles = (fileBytes(128, height, c.channels) - 512) / (4 + c.channels * 16385);
      EXPECT_EQ(data->bytes.size(), fits ? size_t(512 + 4 * tiles) : 0u) << height;
      release(receptor);
      stream->table->close(stream);
      release(stream);
    }
  }
}

// A header alone; the tiles it claims are never reached.
std::vector<uint8_t> headerOf(int32_t width, int32_t height, int32_t colorMode, int32_t channelCount) {
  fixture::Recipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colorMode = colorMode;
  recipe.channelCount = channelCount;
  recipe.sample = [](int32_t, int32_t, int32_t, int32_t) { return uint8_t(0); };
  return fixture::header(recipe);
}

TEST_F(SizeLimit, ImportRefusesUnaddressableHeadersBeforeAnyReceptorCall) {
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
    bool accepted;
  };
  const Case cases[] = {
      {"width 2^31 - 1", headerOf(INT32_MAX, 1, 0, 3), false},
      {"directory past 2^31 - 1 (4194304 x 2097152)", headerOf(4194304, 2097152, 0, 3), false},
      {"RGB band buffer 2147516416 bytes", headerOf(43691 * 128, 1, 0, 3), false},
      {"RGB band buffer 2147450880 bytes", headerOf(43690 * 128, 1, 0, 3), true},
      {"CMYK with alpha band buffer 2147532800 bytes", headerOf(26215 * 128, 1, 1, 5), false},
      {"32 channels, band buffer of the 4 it can deliver", headerOf(32767 * 128, 1, 0, 32), true},
      // The groups of a file this large may all be solid records: a few bytes each.
      {"27000 x 27000", headerOf(27000, 27000, 0, 3), true},
  };
  ImportAgent* agent = nullptr;
  ASSERT_EQ(host.create(instance, kImportAgentId, &agent), kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = std::make_shared<refhost::StreamData>();
    data->bytes = c.header;
    void* dataObject = host.newDataObject(data);
    ASSERT_EQ(agent->table->setSource(agent, dataObject), kOk);
    // An accepted header is offered to the receptor, which declines at once.
    refhost::ReceptorChoice choice;
    choice.failOp = HostOp::ReceptorNegotiate;
    choice.failAtCall = 1;
    choice.failCode = kErrStop;
    auto received = std::make_shared<refhost::ReceivedImage>();
    PixelReceptor* receptor = host.newReceptor(choice, received);
    EXPECT_EQ(agent->table->importTo(agent, receptor, &kPixelReceptorId), c.accepted ? kOk : kErrBadFormat);
    EXPECT_EQ(received->calls, c.accepted ? std::vector<std::string>{"negotiate"} : std::vector<std::string>{});
    release(receptor);
    ASSERT_EQ(agent->table->setSource(agent, nullptr), kOk);
    host.releaseDataObject(dataObject);
  }
  release(agent);
}

}  // namespace
