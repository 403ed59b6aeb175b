// Writes the seed corpus of both fuzz targets: files from the plug-in's own
// export path, files with every record kind from the tests' fixture writer,
// and single tile records. Run once; its output is kept in fuzz/corpus/.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/dictionary.h"
#include "abi/export_agent.h"
#include "abi/ids.h"
#include "host/stream.h"
#include "import/qdx_fixture.h"
#include "refhost/refhost.h"
#include "host/image_source.h"

namespace {

using fixture::Form;
using Bytes = std::vector<uint8_t>;

// Opens in binary mode so that no byte is translated as a line ending. The folder must exist
// already, since an ofstream creates files but not folders.
void save(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An import input: the receptor's pixel type and level bytes, then the file.
Bytes importInput(uint8_t pixelType, uint8_t level, const Bytes& file) {
  // The import target takes the first byte modulo 8, less 1, as the pixel type, so 0 keeps the
  // offered type and 2 asks for type 1. It takes the second modulo 9 as the level, where 7 keeps
  // the offered size.
  Bytes input = {pixelType, level};
  input.insert(input.end(), file.begin(), file.end());
  return input;
}

// Makes a file by driving the plug-in's export agent as a host would: source first, then options,
// then the export into a memory stream. A bitsPerPixel of 0 sets no options at all.
Bytes exported(refhost::Host& host, int32_t width, int32_t height, int32_t pixelType, int32_t bitsPerPixel) {
  ComponentInstance* instance = host.newInstance();
  ExportAgent* agent = nullptr;
  host.create(instance, kExportAgentId, &agent);
  auto image = std::make_shared<refhost::Image>();
  image->width = width;
  image->height = height;
  image->pixelType = pixelType;
  // Three bytes a pixel for RGB and four for the other types used here, so 200 x 1 RGB needs 600
  // bytes.
  size_t bytes = size_t(width) * height * (pixelType == kPixelRgb ? 3 : 4);
  // A fixed pattern that wraps at 256, so each run gives the same image: byte 1 is 29, byte 5 is
  // 146 and byte 9 is 262 - 256 = 6.
  for (size_t i = 0; i < bytes; ++i) image->pixels.push_back(static_cast<uint8_t>(i * 29 + i / 5));
  HostImageSource* source = host.newImageSource(image);
  agent->table->setSource(agent, source);
  release(source);
  if (bitsPerPixel) {
    HostDictionary* options = host.newDictionary();
    options->table->put(options, kDictInt32, &bitsPerPixel, 4, kBitsPerPixelKey);
    agent->table->setOptions(agent, options);
    release(options);
  }
  // Shared with the stream, so the written bytes can still be read after the stream is released.
  auto data = std::make_shared<refhost::StreamData>();
  HostStream* stream = host.newMemoryStream(data);
  stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode);
  if (agent->table->exportToStream(agent, stream) != kOk) std::fprintf(stderr, "export %dx%d failed\n", width, height);
  stream->table->close(stream);
  release(stream);
  // The agent goes before the instance it was created from.
  release(agent);
  host.releaseInstance(instance);
  return data->bytes;
}

// Smooth samples, so that run-length records stay short; uniform planes where solid.
fixture::Recipe fixtureRecipe(int32_t width, int32_t height, int32_t colorMode, int32_t channels,
                              fixture::FormFn form) {
  fixture::Recipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colorMode = colorMode;
  recipe.channelCount = channels;
  recipe.form = form;
  // The form function is captured by value, because the recipe calls this after fixtureRecipe has
  // returned.
  recipe.sample = [form](int32_t level, int32_t x, int32_t y, int32_t channel) {
    // A solid record holds one value for the whole plane, so this depends on channel and level
    // alone: channel 2 at level 1 gives 121. Dividing by 128 turns a pixel position into its tile.
    if (form(level, x / 128, y / 128, channel) == Form::Solid) return uint8_t(60 * channel + level);
    // Constant over blocks 16 wide and 32 high: x 40, y 70 in channel 1 gives 18 + 34 + 50 = 102.
    return uint8_t((x / 16) * 9 + (y / 32) * 17 + channel * 50);
  };
  return recipe;
}

Form solidOnly(int32_t, int32_t, int32_t, int32_t) { return Form::Solid; }
// Steps through the three forms, so the three channels of a single tile get one each. The cast
// relies on Form's values being 0 to 2.
Form everyKind(int32_t level, int32_t column, int32_t row, int32_t channel) {
  return Form((level + column + row + channel) % 3);
}
// An odd sum gives runs and an even one solid, so neighbouring tiles, and neighbouring channels of
// one tile, alternate.
Form runsAndSolid(int32_t level, int32_t column, int32_t row, int32_t channel) {
  return (level + column + row + channel) % 2 ? Form::RunLength : Form::Solid;
}

// A 1 x 1 grey file whose one group is `record`.
Bytes oneRecordFile(const Bytes& record) {
  fixture::Recipe recipe = fixtureRecipe(1, 1, 2, 1, solidOnly);
  Bytes file = fixture::build(recipe);
  // Cuts the file where the group of level 0's only tile starts. What stands before it is kept, so
  // the stored offset now leads to `record`, which may be malformed.
  file.resize(size_t(fixture::groupOffset(recipe, file, 0, 0, 0)));
  file.insert(file.end(), record.begin(), record.end());
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER (writes FOLDER/import and FOLDER/codec)\n");
    return 1;
  }
  std::string importDir = std::string(argv[1]) + "/import/";
  std::string codecDir = std::string(argv[1]) + "/codec/";
  refhost::Host host;
  std::string error;
  // Only the writer's files need the plug-in, but it is loaded first, so a failure here ends the
  // run before any seed is written.
  if (!host.load(refhost::defaultPluginPath(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  // The writer's files: each type at 1 x 1, and the narrow size classes.
  save(importDir + "writer_1x1_rgb", importInput(0, 7, exported(host, 1, 1, kPixelRgb, 0)));
  save(importDir + "writer_1x1_rgb_widened", importInput(2, 0, exported(host, 1, 1, kPixelRgb, 32)));
  save(importDir + "writer_1x1_rgba", importInput(1, 1, exported(host, 1, 1, kPixelRgba, 0)));
  save(importDir + "writer_1x1_cmyk", importInput(5, 0, exported(host, 1, 1, kPixelCmyk, 0)));
  // Asked for at level 0, since a height of 1 halves to 0 at level 1.
  save(importDir + "writer_200x1_rgb", importInput(0, 0, exported(host, 200, 1, kPixelRgb, 0)));
  // 129 columns are one more than a tile holds, so a second tile column begins; level 1 is 64 x 1.
  save(importDir + "writer_129x2_rgb", importInput(1, 1, exported(host, 129, 2, kPixelRgb, 0)));

  // Fixtures: every record kind, groups last tile first, grey and five channels.
  fixture::Recipe mixed = fixtureRecipe(20, 10, 0, 3, everyKind);
  save(importDir + "fixture_20x10_rgb_every_kind", importInput(1, 0, fixture::build(mixed)));
  fixture::Recipe grey = fixtureRecipe(300, 200, 2, 1, solidOnly);
  grey.reverseGroups = true;
  // Level 1 is 150 x 100, still two tiles across, so the reversed group order matters at the level
  // asked for.
  save(importDir + "fixture_300x200_grey_solid_reversed", importInput(3, 1, fixture::build(grey)));
  fixture::Recipe greyAlpha = fixtureRecipe(140, 130, 2, 2, runsAndSolid);
  save(importDir + "fixture_140x130_grey_alpha_runs", importInput(4, 0, fixture::build(greyAlpha)));
  fixture::Recipe cmykAlpha = fixtureRecipe(140, 130, 1, 5, runsAndSolid);
  cmykAlpha.reverseGroups = true;
  save(importDir + "fixture_140x130_cmyk_alpha_reversed", importInput(2, 0, fixture::build(cmykAlpha)));
  fixture::Recipe rgbaSolid = fixtureRecipe(256, 256, 0, 4, solidOnly);
  rgbaSolid.resolutionUnit = 1;
  rgbaSolid.resolution = 118110;
  save(importDir + "fixture_256x256_rgba_solid_per_cm", importInput(2, 2, fixture::build(rgbaSolid)));

  // Single records, each the one record of a 1 x 1 grey file: the run data's
  // worked examples, control bytes 0x00 and 0x80, solid, raw, a bad kind.
  Bytes plane(16384);
  // Neighbouring samples always differ, by 7 modulo 256, so the plane has no repeats for a run to
  // shorten.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 7);
  save(codecDir + "record_raw", oneRecordFile(fixture::rawRecord(plane.data())));
  // 0x03 copies the three bytes after it and 0x85 repeats 0x00 five times: eight samples, far
  // short of a plane.
  save(codecDir + "record_run_length_worked_example", oneRecordFile(fixture::runLengthRecordOf({0x03, 0x0A, 0x0B, 0x0C, 0x85, 0x00})));
  Bytes fives;
  // Each pair repeats 0x55 127 times, the longest run a control byte can hold. 129 of them make
  // 16383 samples, and the 0x81 pair adds the last of 16384.
  for (int i = 0; i < 129; ++i) fives.insert(fives.end(), {0xFF, 0x55});
  fives.insert(fives.end(), {0x81, 0x55});
  save(codecDir + "record_run_length_all_0x55", oneRecordFile(fixture::runLengthRecordOf(fives)));
  // 0x00 copies nothing and 0x80 repeats its value 0x07 zero times, yet still uses up that byte.
  // Then 0x02 copies 0x7F and 0x01, which are data here, not control bytes.
  save(codecDir + "record_run_length_empty_runs", oneRecordFile(fixture::runLengthRecordOf({0x00, 0x80, 0x07, 0x02, 0x7F, 0x01})));
  save(codecDir + "record_run_length_mixed", oneRecordFile(fixture::runLengthRecord(plane.data())));
  save(codecDir + "record_solid", oneRecordFile(fixture::solidRecord(0x55)));
  // The first byte is the kind, and 3 is above the known ones; the bytes after it only give the
  // record some length.
  save(codecDir + "record_unknown_kind", oneRecordFile({3, 1, 2, 3}));
  return 0;
}
