/*
 * Creates an agent on the plug-in's instance and gives the tests short ways to push an image
 * through it. An export goes from a host image source, through setSource, into a memory stream
 * whose bytes are copied out for comparison. newReceptor goes round the agent and leaves the
 * receptor and its stream in the fixture until TearDown. groupOffset finds a tile in a finished
 * file from its directory.
 */
#include "export_fixture.h"

#include <climits>

#include "qdx_model.h"

void ExportFixture::SetUp() {
  PluginTest::SetUp();
  // A fatal failure in the base's SetUp returns from that function alone, so it must be asked for
  // before instance is used.
  if (HasFatalFailure()) return;
  ASSERT_EQ(host.create(instance, kExportAgentId, &agent), kOk);
}

void ExportFixture::TearDown() {
  if (receptor) release(receptor);
  if (receptorStream) {
    receptorStream->table->close(receptorStream);
    release(receptorStream);
  }
  if (agent) release(agent);
  // Comes last: the host's accounts are checked as a test ends, and by then the fixture's own
  // objects must be gone.
  PluginTest::TearDown();
}

void ExportFixture::setBitsPerPixel(int32_t bits) {
  HostDictionary* options = host.newDictionary();
  ASSERT_EQ(options->table->put(options, kDictInt32, &bits, 4, kBitsPerPixelKey), kOk);
  ASSERT_EQ(agent->table->setOptions(agent, options), kOk);
  release(options);
}

Result ExportFixture::exportStored(std::vector<uint8_t>* file) {
  auto data = std::make_shared<refhost::StreamData>();
  HostStream* stream = host.newMemoryStream(data);
  Result result = stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode);
  if (result == kOk) result = agent->table->exportToStream(agent, stream);
  stream->table->close(stream);
  release(stream);
  *file = data->bytes;
  return result;
}

Result ExportFixture::exportImage(std::shared_ptr<const refhost::Image> image, std::vector<uint8_t>* file) {
  HostImageSource* source = host.newImageSource(image);
  Result result = agent->table->setSource(agent, source);
  release(source);
  if (result != kOk) return result;
  return exportStored(file);
}

PixelReceptor* ExportFixture::newReceptor(std::shared_ptr<refhost::StreamData> data) {
  // The fixture holds one receptor, so a test calls this once; a second call would overwrite the
  // pointers that TearDown releases.
  EXPECT_EQ(host.create(instance, kPixelReceptorId, &receptor), kOk);
  receptorStream = host.newMemoryStream(data);
  EXPECT_EQ(receptorStream->table->open(receptorStream, kStreamWriteAccess, kStreamWriteMode), kOk);
  ReceptorInit init = {0, 0, receptorStream};
  EXPECT_EQ(receptor->table->init(receptor, &init), kOk);
  return receptor;
}

ImageDescription describe(int32_t width, int32_t height, int32_t pixelType) {
  ImageDescription description = {};
  description.width = width;
  description.height = height;
  description.firstResolution = 72;
  description.secondResolution = 72;
  description.pixelType = pixelType;
  int64_t rowBytes = int64_t(width) * (pixelType == 0 ? 3 : 4);
  // Four channels at a width of 600000000 need 2400000000 bytes, which is held at 2147483647.
  description.rowBytes = rowBytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rowBytes);
  description.channelsPerPixel = static_cast<int16_t>(pixelType == 0 ? 3 : 4);
  description.bitsPerChannel = 8;
  return description;
}

Result negotiateFor(PixelReceptor* receptor, int32_t width, int32_t height, int32_t pixelType) {
  int32_t types[] = {pixelType};
  ImageSize sizes[] = {{height, width}};
  int32_t modes[] = {0};
  return receptor->table->negotiate(receptor, 1, types, 1, sizes, 0, 1, modes);
}

int32_t groupOffset(const std::vector<uint8_t>& file, int32_t width, int32_t height, int32_t level, int32_t column,
                    int32_t row) {
  int32_t index = 0;
  // Entries run level by level, then row by row. For 200 x 130, level 0 has 2 x 2 tiles, so level
  // 1 starts at index 4, byte 528 of the file. A side shifted down to 0 gives no tiles.
  for (int32_t l = 0; l <= level; ++l) {
    int32_t across = ((width >> l) + 127) / 128;
    int32_t down = ((height >> l) + 127) / 128;
    if (l == level) {
      index += row * across + column;
    } else {
      index += across * down;
    }
  }
  return model::readInt32(file, 512 + 4 * size_t(index));
}
