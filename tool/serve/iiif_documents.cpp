/*
 * Builds two JSON texts from a served file's header: the description of its image service and a
 * manifest with one canvas. Both take their ids from iiifServiceId, so the service that the
 * manifest names has the same id as the one info.json gives itself. The manifest runs its image's
 * own request through planIiifRequest, so that the size it states is the one planned for that URL.
 */
#include "tool/serve/iiif_documents.h"

#include <nlohmann/json.hpp>

#include "tool/qdxfile/info_json.h"
#include "tool/serve/iiif_request.h"
#include "tool/serve/pages.h"

using nlohmann::json;

namespace {

// The library makes a list of pairs that each begin with a string an object, so this gives an
// object and not an array of arrays.
json sizeJson(int32_t width, int32_t height) { return {{"width", width}, {"height", height}}; }

}  // namespace

std::string iiifServiceId(const std::string& base, const std::string& name) {
  return base + "/iiif/3/" + encodePathSegment(name);
}

// Tiles of 128 at one scale factor per level of the file, each read straight
// from that level; sizes are the levels' own, smallest first.
std::string iiifInfo(const ServedFile& file, const std::string& base, const std::string& tileFormat) {
  const QdxHeader& h = file.reader.header();
  json factors = json::array(), sizes = json::array();
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(h, level);
    // The first empty level ends the walk, so the factors are an unbroken run of powers of two
    // from 1.
    if (size.width < 1 || size.height < 1) break;
    factors.push_back(1 << level);
    // The limit applies to sizes alone: a level of 2500 by 2000 holds 5,000,000 pixels, over
    // 4,194,304, so it is left out here while its scale factor stays. Inserting at the front
    // reverses the order of the walk.
    if (int64_t(size.width) * size.height <= kIiifMaxArea) sizes.insert(sizes.begin(), sizeJson(size.width, size.height));
  }
  json info = {
      {"@context", "http://iiif.io/api/image/3/context.json"},
      {"id", iiifServiceId(base, file.name)},
      {"type", "ImageService3"},
      {"protocol", "http://iiif.io/api/image"},
      {"profile", "level2"},
      {"width", h.width},
      {"height", h.height},
      {"maxArea", kIiifMaxArea},
      {"sizes", sizes},
      {"tiles", json::array({{{"width", kTileSide}, {"scaleFactors", factors}}})},
      {"preferredFormats", json::array({file.reader.hasAlpha() ? "png" : tileFormat})},
      {"extraQualities", {"color", "gray", "bitonal"}},
      {"extraFeatures", {"mirroring", "sizeUpscaling"}},
  };
  return jsonText(info) + "\n";
}

// One canvas of the image's size, painted by the image at its largest size
// and the service that gives the rest.
std::string iiifManifest(const ServedFile& file, const std::string& base) {
  const QdxHeader& h = file.reader.header();
  std::string service = iiifServiceId(base, file.name), id = service + "/manifest.json";
  IiifPlan largest;
  IiifRefusal refusal;
  // A 4096 by 4096 image is planned at 2048 by 2048, which the image below states, while the
  // canvas keeps the full 4096 by 4096.
  planIiifRequest("full/max/0/default.jpg", h.width, h.height, kIiifMaxArea, &largest, &refusal);
  json image = {
      {"id", service + "/full/max/0/default.jpg"},
      {"type", "Image"},
      {"format", "image/jpeg"},
      {"width", largest.raster.outWidth},
      {"height", largest.raster.outHeight},
      {"service", json::array({{{"id", service}, {"type", "ImageService3"}, {"profile", "level2"}}})},
  };
  json annotation = {{"id", service + "/annotation/1"}, {"type", "Annotation"}, {"motivation", "painting"},
                     {"body", image},                   {"target", service + "/canvas/1"}};
  json page = {{"id", service + "/page/1"}, {"type", "AnnotationPage"}, {"items", json::array({annotation})}};
  json canvas = {{"id", service + "/canvas/1"}, {"type", "Canvas"},          {"width", h.width},
                 {"height", h.height},          {"items", json::array({page})}};
  json manifest = {
      {"@context", "http://iiif.io/api/presentation/3/context.json"},
      {"id", id},
      {"type", "Manifest"},
      {"label", {{"none", json::array({file.name})}}},
      {"items", json::array({canvas})},
  };
  return jsonText(manifest) + "\n";
}
