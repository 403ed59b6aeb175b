/*
 * Answers a path under the IIIF prefix with a redirect, a JSON document about the file, or an
 * encoded image. serve splits the path into a file name and a tail, and the tail decides. An image
 * request is planned, then looked up in the cache under its canonical spelling; on a miss a
 * closure reads the raster, encodes it, stores it and replies. The closure runs at once or later
 * as response.work, so it carries its own copies of the request and the plan.
 */
#include "tool/serve/iiif_routes.h"

#include "tool/serve/encode.h"
#include "tool/serve/iiif_documents.h"
#include "tool/serve/iiif_request.h"

namespace {

const char kImageCaching[] = "public, max-age=3600";
const char kDocumentCaching[] = "no-cache";
constexpr int64_t kTilesMadeAtOnce = 4;
const char kProfileLink[] = "<http://iiif.io/api/image/3/level2.json>;rel=\"profile\"";

// A Host of letters, digits and ".-:[]" names the server as the client
// reached it; anything else gives the address it listens on.
std::string baseOf(const Request& request, const std::string& ownBase) {
  std::string host = request.header("Host");
  bool plain = !host.empty() && host.size() <= 255;
  for (char c : host) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '-' || c == ':' || c == '[' || c == ']';
    plain = plain && allowed;
  }
  return plain ? "http://" + host : ownBase;
}

// JSON-LD when the client asks for it, as IIIF clients may.
std::string documentType(const Request& request, const char* context) {
  if (request.header("Accept").find("application/ld+json") != std::string::npos) {
    return std::string("application/ld+json;profile=\"") + context + "\"";
  }
  return "application/json";
}

// JPEG has no alpha: what is transparent shows white, as on a page.
void flattenOnWhite(TileImage* image) {
  if (image->layout != Layout::Rgba && image->layout != Layout::GreyAlpha) return;
  int32_t from = layoutBytes(image->layout), colours = from - 1;
  size_t count = size_t(image->width) * image->height;
  // Works in place: pixel i is written from i * colours and read from i * from, which is never
  // earlier, so no unread pixel is overwritten. Adding 127 rounds to nearest: colour 100 at alpha
  // 128 gives (12800 + 32385 + 127) / 255 = 177.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &image->pixels[i * from];
    int32_t alpha = p[colours];
    for (int32_t c = 0; c < colours; ++c) {
      image->pixels[i * colours + c] = static_cast<uint8_t>((p[c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  image->pixels.resize(count * colours);
  image->layout = image->layout == Layout::Rgba ? Layout::Rgb : Layout::Grey;
}

// The body goes out shared with the cache's entry, not copied.
void replyImage(const Request& request, Response& response, const std::shared_ptr<const CachedTile>& image,
                const char* type) {
  response.setHeader("Link", kProfileLink);
  // The pointer addresses the body but owns the whole CachedTile, so an entry dropped from the
  // cache lives on until the response lets go of it.
  replyEntity(request, response, std::shared_ptr<const std::string>(image, &image->body), type, kImageCaching,
              image->etag);
}

}  // namespace

void IiifRoutes::serve(const Request& request, Response& response) const {
  response.setHeader("Access-Control-Allow-Origin", "*");
  // sizeof counts the closing NUL, hence the - 1. substr throws on a path shorter than the prefix,
  // so the caller must have matched the prefix first.
  std::string rest = request.path.substr(sizeof kIiifPrefix - 1);
  size_t slash = rest.find('/');
  std::string name = rest.substr(0, slash), tail = slash == std::string::npos ? "" : rest.substr(slash + 1);
  const ServedFile* file = findServedFile(files, name);
  if (!file) return replyText(response, 404, "no file is served as '" + name + "'");
  std::string base = baseOf(request, ownBase);
  if (slash == std::string::npos) {
    response.status = 303;
    response.setHeader("Location", iiifServiceId(base, name) + "/info.json");
    return replyText(response, 303, "see info.json");
  }
  if (tail == "info.json") {
    response.setHeader("Link", kProfileLink);
    return replyEntity(request, response, iiifInfo(*file, base, tileFormat),
                       documentType(request, "http://iiif.io/api/image/3/context.json"), kDocumentCaching);
  }
  if (tail == "manifest.json") {
    return replyEntity(request, response, iiifManifest(*file, base),
                       documentType(request, "http://iiif.io/api/presentation/3/context.json"), kDocumentCaching);
  }
  const QdxHeader& h = file->reader.header();
  IiifPlan plan;
  IiifRefusal refusal;
  if (!planIiifRequest(tail, h.width, h.height, kIiifMaxArea, &plan, &refusal)) {
    return replyText(response, refusal.status, refusal.reason);
  }
  const char* type = plan.format == IiifFormat::Png ? "image/png" : "image/jpeg";
  std::string key = file->name + "/iiif/" + plan.canonical;
  if (std::shared_ptr<const CachedTile> cached = cache.find(key)) return replyImage(request, response, cached, type);
  // Copies its captures because serve may have returned when it runs. The routes and the served
  // file are held by pointer and must outlive the work.
  auto make = [this, file, plan, key, type, request](Response& out) mutable {
    // Set inside the closure because it refers to the closure's own copy of the request, whose
    // address is settled only once the closure runs.
    plan.raster.abandoned = [&request] { return request.abandoned(); };
    RasterImage raster;
    std::string error;
    switch (readRaster(file->reader, plan.raster, &raster, &error)) {
      case RasterResult::Done: break;
      case RasterResult::Refused: return replyText(out, 400, error);
      case RasterResult::Abandoned: return replyText(out, 503, "the request was given up");
      case RasterResult::Unreadable:
        logFailure(request, file->path + ": " + error);
        return replyText(out, 500, "this part of the file cannot be read");
    }
    TileImage image{raster.width, raster.height, raster.layout, std::move(raster.pixels)};
    auto fresh = std::make_shared<CachedTile>();
    if (plan.format == IiifFormat::Png) {
      encodePng(image, &fresh->body);
    } else {
      flattenOnWhite(&image);
      if (!encodeJpeg(image, jpegQuality, &fresh->body, &error)) {
        logFailure(request, file->path + ": " + error);
        return replyText(out, 500, "the image cannot be encoded");
      }
    }
    // The entry must be complete before insert, since later hits send its body and tag as they
    // stand. The failures above return first and leave nothing in the cache.
    fresh->etag = entityTag(fresh->body);
    cache.insert(key, fresh);
    replyImage(request, out, fresh, type);
  };
  // A viewer's tiles read one tile of the file each and are made at once;
  // larger regions go to the worker threads, holding up no connection.
  if (rasterTiles(h, plan.raster) <= kTilesMadeAtOnce) return make(response);
  response.work = make;
}
