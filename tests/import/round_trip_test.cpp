// Files written by the plug-in's export path read back exactly: every size
// class, every level, every type the file offers. The reduced levels are
// worked out here from the source image by the 2 x 2 truncating mean.
#include <vector>

#include "abi/export_agent.h"
#include "abi/ids.h"
#include "host/stream.h"
#include "import/import_harness.h"
#include "host/dictionary.h"
#include "host/image_source.h"

namespace {

using refhost::ReceptorChoice;

// Samples of every level, channels interleaved, built from the level above.
struct Pyramid {
  // Samples per pixel in every level. It is the file's count, which can be higher than the source
  // image's when alpha is added.
  int32_t channels;
  std::vector<fixture::Level> sizes;
  std::vector<std::vector<uint8_t>> levels;

  uint8_t at(int32_t level, int32_t x, int32_t y, int32_t c) const {
    // For 3 channels and a width of 1000, channel 1 of pixel (2, 1) is at (1 x 1000 + 2) x 3 + 1 =
    // 3007. The coordinates are not checked, so callers must stay inside the level.
    return levels[level][(size_t(y) * sizes[level].width + x) * channels + c];
  }
};

// Builds level 0 from the image and each further level from the one before it, so truncation adds
// up from level to level as in repeated halving. Channels the source lacks are filled with
// addedAlpha.
Pyramid pyramidOf(const refhost::Image& image, int32_t channels, uint8_t addedAlpha) {
  Pyramid pyramid{channels, {}, {}};
  int32_t sourceBytes = image.pixelType == 0 ? 3 : 4;
  std::vector<uint8_t> base;
  for (int32_t i = 0; i < image.width * image.height; ++i) {
    for (int32_t c = 0; c < channels; ++c) {
      base.push_back(c < sourceBytes ? image.pixels[size_t(i) * sourceBytes + c] : addedAlpha);
    }
  }
  pyramid.levels.push_back(base);
  pyramid.sizes.push_back({image.width, image.height, 0, 0});
  // Seven entries are made whatever the size. A 200 x 1 image gives 100 x 0 at level 1, which has
  // a size but no samples.
  for (int32_t level = 1; level < 7; ++level) {
    // A copy, not a reference, since the push_back at the end of the loop may move the elements of
    // sizes.
    fixture::Level above = pyramid.sizes.back();
    fixture::Level size = {above.width / 2, above.height / 2, 0, 0};
    std::vector<uint8_t> samples;
    for (int32_t y = 0; y < size.height; ++y) {
      for (int32_t x = 0; x < size.width; ++x) {
        for (int32_t c = 0; c < channels; ++c) {
          // 2 * x + 1 stays inside the level above because its width was halved rounding down. An
          // odd last column or row is left out: 129 columns give 64, made from columns 0 to 127.
          int32_t sum = pyramid.at(level - 1, 2 * x, 2 * y, c) + pyramid.at(level - 1, 2 * x + 1, 2 * y, c) +
                        pyramid.at(level - 1, 2 * x, 2 * y + 1, c) + pyramid.at(level - 1, 2 * x + 1, 2 * y + 1, c);
          // Four samples add up to at most 1020, so the mean fits a byte. The shift drops the
          // fraction: 1 + 2 + 2 + 2 = 7 gives 1.
          samples.push_back(static_cast<uint8_t>(sum >> 2));
        }
      }
    }
    pyramid.levels.push_back(samples);
    pyramid.sizes.push_back(size);
  }
  return pyramid;
}

// Fills the image row by row with interleaved channels, the order pyramidOf reads it in.
std::shared_ptr<refhost::Image> imageOf(int32_t width, int32_t height, int32_t pixelType) {
  auto image = std::make_shared<refhost::Image>();
  image->width = width;
  image->height = height;
  image->pixelType = pixelType;
  int32_t bytes = pixelType == 0 ? 3 : 4;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t c = 0; c < bytes; ++c) image->pixels.push_back(patternSample(pixelType, x, y, c));
    }
  }
  return image;
}

// Joins the two directions: exported writes a file through the plug-in, and expectRoundTrip
// imports it again once for each deliverable level and offered type.
class RoundTripTest : public PluginImportTest {
 protected:
  // Exports `image` through the plug-in's ExportAgent into memory; options of 32 bits when asked.
  std::vector<uint8_t> exported(std::shared_ptr<const refhost::Image> image, bool withAlphaOption) {
    ExportAgent* exporter = nullptr;
    EXPECT_EQ(host.create(instance, kExportAgentId, &exporter), kOk);
    HostImageSource* source = host.newImageSource(image);
    EXPECT_EQ(exporter->table->setSource(exporter, source), kOk);
    if (withAlphaOption) {
      HostDictionary* options = host.newDictionary();
      const int32_t bits = 32;
      EXPECT_EQ(options->table->put(options, kDictInt32, &bits, 4, kBitsPerPixelKey), kOk);
      EXPECT_EQ(exporter->table->setOptions(exporter, options), kOk);
      release(options);
    }
    // Shared with the stream, so the written bytes can still be read after the stream is closed
    // and released.
    auto data = std::make_shared<refhost::StreamData>();
    HostStream* stream = host.newMemoryStream(data);
    EXPECT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
    EXPECT_EQ(exporter->table->exportToStream(exporter, stream), kOk);
    stream->table->close(stream);
    release(stream);
    release(source);
    release(exporter);
    return data->bytes;
  }

  void expectRoundTrip(int32_t width, int32_t height, int32_t pixelType, bool withAlphaOption = false) {
    SCOPED_TRACE(testing::Message() << width << " x " << height << ", source type " << pixelType
                                    << (withAlphaOption ? ", 32-bit option" : ""));
    auto image = imageOf(width, height, pixelType);
    std::vector<uint8_t> file = exported(image, withAlphaOption);
    ASSERT_FALSE(file.empty());
    // Only RGB without the option is stored with 3 channels. Widened RGB, RGB with alpha and CMYK
    // all have 4.
    int32_t channels = pixelType == 0 && !withAlphaOption ? 3 : 4;
    Pyramid pyramid = pyramidOf(*image, channels, 255);
    fixture::Recipe recipe;  // describes the written file for expectedPixels
    recipe.width = width;
    recipe.height = height;
    recipe.colorMode = pixelType == 4 ? 1 : 0;
    recipe.channelCount = channels;
    // Captures pyramid by reference, so the recipe must not be used after this call returns.
    recipe.sample = [&](int32_t level, int32_t x, int32_t y, int32_t c) { return pyramid.at(level, x, y, c); };
    std::vector<int32_t> offer = pixelType == 4 ? std::vector<int32_t>{4, 0}
                                 : channels == 4 ? std::vector<int32_t>{1, 0}
                                                 : std::vector<int32_t>{0};
    // Levels of no rows are imported as well, such as 100 x 0 of the 200 x 1 file or 0 x 0 of the
    // 1 x 1 file. They must succeed and deliver no rows.
    for (int32_t level = 0; level < 7; ++level) {
      fixture::Level size = pyramid.sizes[level];
      if (size.width == 0 && size.height > 0) continue;  // a level of no pixels can't be delivered
      for (int32_t type : offer) {
        SCOPED_TRACE(testing::Message() << "level " << level << ", pixelType " << type);
        ReceptorChoice choice;
        choice.pixelType = type;
        choice.size = {size.height, size.width};
        // this-> is needed because the new variable hides the method of the same name within its
        // own initializer.
        ImportRun run = this->run(file, choice);
        // Must stop the test here, as the checks below look into what was received.
        ASSERT_EQ(run.result, kOk);
        EXPECT_EQ(run.received->offeredTypes, offer);
        EXPECT_EQ(run.received->description.firstResolution, 72);
        EXPECT_EQ(run.received->rowNumbers.size(), size_t(size.height));
        ASSERT_EQ(run.received->pixels, expectedPixels(recipe, level, type));
      }
    }
  }
};

struct SizeClass {
  int32_t width;
  int32_t height;
};
// With tiles of 128 x 128 these are a single pixel, one row across two tiles, exactly one tile,
// one pixel more each way (2 x 2 tiles, three of them nearly all padding), and 8 x 6 tiles with
// partial ones at the right and bottom.
const SizeClass kSizes[] = {{1, 1}, {200, 1}, {128, 128}, {129, 129}, {1000, 700}};

TEST_F(RoundTripTest, Rgb) {
  for (SizeClass s : kSizes) expectRoundTrip(s.width, s.height, 0);
}

TEST_F(RoundTripTest, RgbWithAlpha) {
  for (SizeClass s : kSizes) expectRoundTrip(s.width, s.height, 1);
}

TEST_F(RoundTripTest, Cmyk) {
  for (SizeClass s : kSizes) expectRoundTrip(s.width, s.height, 4);
}

// 24-bit rows widened on request: the fourth channel is opaque everywhere.
TEST_F(RoundTripTest, RgbWidenedByTheAlphaOption) { expectRoundTrip(129, 129, 0, true); }

}  // namespace
