/*
 * Writes an image through the plug-in's ExportAgent, which asks for rows while it writes.
 * exportImage calls neither exportResolution nor exportLayout, so its caller settles both values
 * first. The agent is given the source, then the options if there is a depth, then the path; a
 * failed step skips the later ones, and `step` keeps its wording for the message.
 */
#include "tool/session/image_export.h"

#include <vector>

#include "abi/ids.h"

namespace {

constexpr int32_t kDefaultResolution = 72;

Result handOptions(refhost::Host& host, ExportAgent* agent, int32_t bitsPerPixel) {
  HostDictionary* options = host.newDictionary();
  if (!options) return kErrOutOfMemory;
  Result result = options->table->put(options, kDictInt32, &bitsPerPixel, 4, kBitsPerPixelKey);
  if (result == kOk) result = agent->table->setOptions(agent, options);
  release(options);
  return result;
}

}  // namespace

// 0 and -5 give 72, 300 stays 300, and 3000000 becomes 2147483, whose thousandths (2147483000)
// still fit a signed 32-bit number.
int32_t exportResolution(int32_t own) {
  if (own <= 0) return kDefaultResolution;
  return own > kLargestQdxResolution ? kLargestQdxResolution : own;
}

// The depth is looked at before the image's own layout, so 24 turns even CMYK into RGB.
Layout exportLayout(Layout own, int64_t depth) {
  if (depth == 24) return Layout::Rgb;
  if (depth == 32) return Layout::Rgba;
  if (own == Layout::Grey) return Layout::Rgb;
  if (own == Layout::GreyAlpha) return Layout::Rgba;
  return own;
}

bool exportImage(PluginSession& session, ImageReader& reader, Layout layout, int64_t depth, int32_t resolution,
                 const std::string& path, Progress* progress, std::string* error) {
  refhost::Host& host = session.host();
  ExportAgent* agent = nullptr;
  Result result = host.create(session.instance(), kExportAgentId, &agent);
  if (result != kOk) {
    *error = session.describeFailure("the plug-in made no ExportAgent", result);
    return false;
  }
  const ImageInfo& info = reader.info();
  // A row in the reader's layout, when the plug-in takes another.
  std::vector<uint8_t> readRow(info.layout == layout ? 0 : size_t(info.width) * size_t(layoutBytes(info.layout)));
  std::string readError;
  // The reader is given no row number, so the rows must be asked for once each, from the top. `y`
  // counts from 0, hence the 1 added for progress.
  auto rowOf = [&](int32_t y, int32_t width, uint8_t* out) {
    uint8_t* into = readRow.empty() ? out : readRow.data();
    if (!reader.readRow(into, &readError)) return false;
    if (!readRow.empty()) convertRow(into, info.layout, out, layout, width);
    progress->advance(y + 1);
    return true;
  };
  HostImageSource* source =
      host.newGeneratedSource(info.width, info.height, layoutPixelType(layout), rowOf, true, resolution);
  std::string step = "the ExportAgent refused the image source";
  result = source ? agent->table->setSource(agent, source) : kErrOutOfMemory;
  if (result == kOk && depth != 0) {
    step = "the ExportAgent refused the export options";
    result = handOptions(host, agent, static_cast<int32_t>(depth));
  }
  if (result == kOk) {
    step = "cannot export to '" + path + "'";
    progress->start(info.height);
    FileSpec fileSpec = host.fileSpec(path);
    result = agent->table->exportToFile(agent, &fileSpec);
    progress->finish();
  }
  if (source) release(source);
  release(agent);
  // A reader's message wins, since the plug-in's code cannot say why a row was unreadable.
  if (result != kOk) *error = readError.empty() ? session.describeFailure(step, result) : readError;
  return result == kOk;
}
