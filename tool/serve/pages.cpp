/*
 * Builds the server's HTML pages and the Deep Zoom XML by joining strings. The pages start from
 * kPageHead and add their own title and body; the facts shown about a file come from its reader's
 * header and the geometry functions. A file name goes through escapeHtml where it is shown and
 * through encodePathSegment where it is part of a URL. The helpers return finished markup, which
 * must not be escaped a second time.
 */
#include "tool/serve/pages.h"

#include <cstdio>

#include "qdx/geometry.h"
#include "tool/qdxfile/finding_text.h"

namespace {

std::string colorModel(const ServedFile& file) {
  return std::string(colorModeName(file.reader.header().colorMode)) + (file.reader.hasAlpha() ? " with alpha" : "");
}

std::string sizeText(int32_t width, int32_t height) {
  // &times; is an HTML entity, so the result belongs in markup and would show wrongly in plain
  // text.
  return std::to_string(width) + " &times; " + std::to_string(height);
}

std::string byteText(int64_t bytes) {
  char text[32];
  // From 1 MiB up the size is given in MiB: 1572864 bytes read "1.5 MiB", and 1536 bytes read "1.5
  // KiB".
  if (bytes >= (int64_t(1) << 20)) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  }
  return text;
}

// Ends with <head> still open: each page adds its title and any scripts, then closes it.
const char kPageHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<link rel=\"stylesheet\" href=\"/-/static/viewer.css\">\n<link rel=\"icon\" href=\"/-/static/favicon.svg\">\n";

std::string row(const std::string& name, const std::string& value) {
  // Both parts go in as they stand, so a caller with free text escapes it first, as headerTable
  // does for the resolution.
  return "<tr><th>" + name + "</th><td>" + value + "</td></tr>\n";
}

std::string headerTable(const ServedFile& file) {
  const QdxHeader& h = file.reader.header();
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%X", static_cast<unsigned>(h.channelMask));
  std::string table = "<table class=\"fields\">\n";
  table += row("size", sizeText(h.width, h.height) + " pixels");
  table += row("resolution", escapeHtml(describeResolution(h)));
  table += row("colour", colorModel(file));
  table += row("channels", std::to_string(h.channelCount) + ", mask " + mask);
  table += row("version", std::to_string(h.version));
  table += row("file", byteText(file.reader.fileBytes()));
  table += "</table>\n<table class=\"levels\">\n<tr><th>level</th><th>size</th><th>tiles</th></tr>\n";
  // Lists all kLevelCount levels, even those without pixels, whereas the viewer's count from
  // levelsWithPixels stops at the first empty one. The id gives each row a name, such as
  // "level-0".
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(h, level);
    TileCounts counts = tileCounts(h, level);
    table += "<tr id=\"level-" + std::to_string(level) + "\"><td>" + std::to_string(level) + "</td><td>" +
             sizeText(size.width, size.height) + "</td><td>" + sizeText(counts.tilesAcross, counts.tilesDown) +
             "</td></tr>\n";
  }
  return table + "</table>\n";
}

// The levels the viewer is given, one per scale factor of the IIIF tiles:
// those with pixels.
int32_t levelsWithPixels(const QdxHeader& h) {
  // The bound is tested first, so levelSize is not asked for a level past the last. The count ends
  // as the index of the first empty level: if levels 0 to 2 have pixels and level 3 has none, it
  // is 3.
  int32_t count = 0;
  while (count < kLevelCount && levelSize(h, count).width > 0 && levelSize(h, count).height > 0) ++count;
  return count;
}

}  // namespace

std::string escapeHtml(const std::string& text) {
  std::string out;
  // Each character of the input is looked at once and the output is never read again, so the & of
  // an entity just written is not escaped in turn: "a<b&c" becomes "a&lt;b&amp;c". Both kinds of
  // quote are replaced, so the text cannot end an attribute value.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string encodePathSegment(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Goes byte by byte as unsigned: a negative char would index kHex out of range. A space becomes
  // %20, an é in UTF-8 becomes %C3%A9, and a slash becomes %2F, so the name stays one segment.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string indexPage(const std::vector<std::unique_ptr<ServedFile>>& files) {
  std::string page = std::string(kPageHead) + "<title>QDX files</title>\n</head>\n<body class=\"index\">\n" +
                     "<h1>QDX files</h1>\n<ul class=\"files\">\n";
  for (const auto& file : files) {
    const QdxHeader& h = file->reader.header();
    // The segment needs no HTML escaping: encoding leaves only letters, digits, "-._~" and "%".
    std::string name = escapeHtml(file->name), segment = encodePathSegment(file->name);
    page += "<li><a href=\"/-/view/" + segment + "\"><span class=\"thumb\">";
    // The same test by which the thumb route answers 500, so the index does not link to an image
    // that would fail.
    if (!file->thumbnail.bytes) {
      page += "<span class=\"missing\">no thumbnail</span>";
    } else {
      page += "<img src=\"/-/thumb/" + segment + ".png\" width=\"" + std::to_string(file->thumbnailWidth) +
              "\" height=\"" + std::to_string(file->thumbnailHeight) + "\" alt=\"\">";
    }
    page += "</span><span class=\"name\">" + name + "</span></a>\n<span class=\"facts\">" +
            sizeText(h.width, h.height) + " pixels, " + colorModel(*file) + ", " + byteText(file->reader.fileBytes()) +
            "</span></li>\n";
  }
  return page + "</ul>\n</body>\n</html>\n";
}

std::string viewerPage(const ServedFile& file) {
  std::string name = escapeHtml(file.name), segment = escapeHtml(encodePathSegment(file.name));
  // Spells out the prefix that iiif_routes.h holds as kIiifPrefix; the two must change together.
  std::string iiif = "/iiif/3/" + segment;
  return std::string(kPageHead) + "<title>" + name + " &ndash; QDX viewer</title>\n" +
         "<script src=\"/-/static/openseadragon/openseadragon.min.js\"></script>\n" +
         "<script src=\"/-/static/viewer.js\" defer></script>\n</head>\n<body class=\"viewer\">\n" +
         "<div id=\"view\" data-info=\"" + iiif + "/info.json\" data-levels=\"" +
         std::to_string(levelsWithPixels(file.reader.header())) + "\"></div>\n" +
         "<aside id=\"panel\">\n<h1><a href=\"/\">QDX files</a> / " + name + "</h1>\n" +
         "<div id=\"controls\"></div>\n<div id=\"navigator\"></div>\n" +
         "<p id=\"status\">level <span id=\"level\">&ndash;</span>, zoom <span id=\"zoom\">&ndash;</span></p>\n" +
         headerTable(file) + "<p class=\"links\"><a href=\"/-/info/" + segment + ".json\">info.json</a> &middot; IIIF <a href=\"" +
         iiif + "/info.json\">info.json</a> &middot; <a href=\"" + iiif +
         "/manifest.json\">manifest</a> &middot; <a href=\"/" + segment + ".dzi\">Deep Zoom</a></p>\n" +
         "</aside>\n</body>\n</html>\n";
}

std::string notFoundPage() {
  return std::string(kPageHead) + "<title>Not found &ndash; QDX</title>\n</head>\n<body class=\"index\">\n" +
         "<h1>Not found</h1>\n<p>Nothing is served at this address.</p>\n" +
         "<p><a href=\"/\">Back to the files</a></p>\n</body>\n</html>\n";
}

std::string deepZoomDescriptor(const ServedFile& file, const std::string& tileFormat) {
  const QdxHeader& h = file.reader.header();
  // TileSize is written out here, while renderTile cuts tiles by kTileSide, so the two must agree.
  // Width and Height are those of the full image, from which a client works out the levels itself.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"" +
         tileFormat + "\" Overlap=\"0\" TileSize=\"128\">\n  <Size Width=\"" + std::to_string(h.width) +
         "\" Height=\"" + std::to_string(h.height) + "\"/>\n</Image>\n";
}
