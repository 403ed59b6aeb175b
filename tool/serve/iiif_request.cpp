/*
 * Turns the text of an image request into a plan of numbers, or into a refusal with a status and a
 * reason. The text is cut at its slashes, and one parser per part writes into the same
 * RasterRequest. The region comes first, because the size is worked out from the region's width
 * and height. The first refusal ends the chain. The canonical text is then written from the
 * settled numbers and not from the request, so different spellings of the same plan give the same
 * text.
 */
#include "tool/serve/iiif_request.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Empty parts are kept, so callers can count separators exactly: ",5" gives an empty part and "5",
// and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) {
    parts.push_back(text.substr(from, at - from));
  }
  parts.push_back(text.substr(from));
  return parts;
}

// Digits alone, at most what an int32 holds.
bool parseWhole(const std::string& text, int64_t* value) {
  // Ten digits cannot overflow the int64 sum, so the comparison with INT32_MAX can wait until the
  // end.
  if (text.empty() || text.size() > 10) return false;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return n <= INT32_MAX;
}

// Digits with an optional fraction: "12", "12.5", "0.25".
bool parseDecimal(const std::string& text, double* value) {
  // The fraction is read as a whole number and divided by ten to its digit count, so leading zeros
  // count: "1.05" is 1 + 5/100. A bare "12." or ".5" fails, as parseWhole takes no empty text.
  // Signs and exponents fail too, so the value is never negative.
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  int64_t n = 0, f = 0;
  if (whole.size() > 9 || !parseWhole(whole, &n)) return false;
  if (dot != std::string::npos && (fraction.size() > 9 || !parseWhole(fraction, &f))) return false;
  *value = double(n) + (fraction.empty() ? 0.0 : double(f) / std::pow(10.0, double(fraction.size())));
  return true;
}

template <typename T, typename Parse>
bool parseList(const std::string& text, size_t count, T* values, Parse parse) {
  std::vector<std::string> parts = split(text, ',');
  if (parts.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!parse(parts[i], &values[i])) return false;
  }
  return true;
}

// Always returns false, so that a parser can record its refusal and leave in one statement.
bool refuse(IiifRefusal* refusal, int status, const std::string& reason) {
  refusal->status = status;
  refusal->reason = reason;
  return false;
}

bool parseRegion(const std::string& text, int32_t width, int32_t height, RasterRequest* q, IiifRefusal* refusal) {
  // The region is held as corners, with x1 and y1 just past the last pixel. They are 64-bit
  // because an offset and a length of up to INT32_MAX each can add up to more than an int32 holds.
  int64_t x0 = 0, y0 = 0, x1 = width, y1 = height;
  if (text == "full") {
  } else if (text == "square") {
    int32_t side = std::min(width, height);
    x0 = (width - side) / 2, y0 = (height - side) / 2, x1 = x0 + side, y1 = y0 + side;
  } else if (text.compare(0, 4, "pct:") == 0) {
    double p[4];
    if (!parseList(text.substr(4), 4, p, parseDecimal)) return refuse(refusal, 400, "the region is not pct:x,y,w,h");
    // Both edges are rounded, not the length, so that neighbouring regions meet without gap or
    // overlap: on a width of 5, pct:0,0,50,100 covers columns 0 to 2 and pct:50,0,50,100 covers 3
    // and 4.
    x0 = std::llround(p[0] * width / 100), y0 = std::llround(p[1] * height / 100);
    x1 = std::llround((p[0] + p[2]) * width / 100), y1 = std::llround((p[1] + p[3]) * height / 100);
  } else {
    int64_t r[4];
    if (!parseList(text, 4, r, parseWhole)) return refuse(refusal, 400, "the region is not full, square, x,y,w,h or pct:x,y,w,h");
    x0 = r[0], y0 = r[1], x1 = r[0] + r[2], y1 = r[1] + r[3];
  }
  // Only the far edges need clipping, as no parsed number is negative. On a width of 300, x 250
  // with w 100 becomes 50 pixels wide. A region of no width, or one that starts past the edge,
  // fails the next test.
  x1 = std::min<int64_t>(x1, width), y1 = std::min<int64_t>(y1, height);
  if (x0 >= x1 || y0 >= y1) return refuse(refusal, 400, "the region holds no pixel of the image");
  q->x = static_cast<int32_t>(x0), q->y = static_cast<int32_t>(y0);
  q->width = static_cast<int32_t>(x1 - x0), q->height = static_cast<int32_t>(y1 - y0);
  return true;
}

// At least 1, so that a thin side does not vanish: a height of 2 scaled by 0.1 stays 1 pixel.
int64_t scaled(int64_t length, double factor) { return std::max<int64_t>(1, std::llround(length * factor)); }

// Needs the region already in q, with both sides at least 1, since they are divisors here. The
// text is a copy because its prefixes are cut off as they are read, ^ before !.
bool parseSize(std::string text, int64_t maxArea, RasterRequest* q, IiifRefusal* refusal) {
  bool up = !text.empty() && text[0] == '^';
  if (up) text.erase(0, 1);
  const int64_t rw = q->width, rh = q->height;
  int64_t w = 0, h = 0;
  if (text == "max") {
    // Area grows with the square of the factor, hence the root. For a region of 1000 by 1000 and a
    // maxArea of 4,000,000 it is 2: "^max" gives 2000 by 2000, while "max" stays at 1000 by 1000.
    double fit = std::sqrt(double(maxArea) / (double(rw) * rh));
    double factor = up ? fit : std::min(1.0, fit);
    w = std::max<int64_t>(1, int64_t(rw * factor)), h = std::max<int64_t>(1, int64_t(rh * factor));
    while (w * h > maxArea) (w >= h ? w : h) -= 1;  // what the rounding of the root leaves over
  } else if (text.compare(0, 4, "pct:") == 0) {
    double percent = 0;
    if (!parseDecimal(text.substr(4), &percent)) return refuse(refusal, 400, "the size is not pct:n");
    // Refused here, because scaled would turn it into a size of 1 pixel.
    if (percent == 0) return refuse(refusal, 400, "a size of 0 per cent");
    w = scaled(rw, percent / 100), h = scaled(rh, percent / 100);
  } else {
    bool fit = !text.empty() && text[0] == '!';
    if (fit) text.erase(0, 1);
    std::vector<std::string> parts = split(text, ',');
    bool hasW = parts.size() == 2 && !parts[0].empty(), hasH = parts.size() == 2 && !parts[1].empty();
    if (parts.size() != 2 || (!hasW && !hasH) || (fit && !(hasW && hasH)) || (hasW && !parseWhole(parts[0], &w)) ||
        (hasH && !parseWhole(parts[1], &h))) {
      return refuse(refusal, 400, "the size is not max, w,, ,h, w,h, !w,h or pct:n, with ^ before it to scale up");
    }
    if ((hasW && w == 0) || (hasH && h == 0)) return refuse(refusal, 400, "a size of 0 pixels");
    if (fit) {
      // The tighter side decides: "!200,200" on a region of 400 by 300 takes 0.5 and gives 200 by
      // 150. Without ^ the factor stops at 1, so a box larger than the region gives the region's
      // own size instead of a refusal below.
      double factor = std::min(double(w) / rw, double(h) / rh);
      if (!up) factor = std::min(factor, 1.0);
      w = std::min(w, scaled(rw, factor)), h = std::min(h, scaled(rh, factor));
    } else if (!hasH) {
      h = scaled(rh, double(w) / rw);
    } else if (!hasW) {
      w = scaled(rw, double(h) / rh);
    }
  }
  if (!up && (w > rw || h > rh)) {
    return refuse(refusal, 400, "a size larger than the region needs ^ before it");
  }
  // The sides are tested before their product, which therefore cannot overflow an int64.
  if (w > INT32_MAX || h > INT32_MAX || w * h > maxArea) {
    return refuse(refusal, 400, "a size over the " + std::to_string(maxArea) + " pixels the server gives");
  }
  q->outWidth = static_cast<int32_t>(w), q->outHeight = static_cast<int32_t>(h);
  return true;
}

bool parseRotation(std::string text, RasterRequest* q, IiifRefusal* refusal) {
  q->mirror = !text.empty() && text[0] == '!';
  if (q->mirror) text.erase(0, 1);
  double degrees = 0;
  if (!parseDecimal(text, &degrees) || degrees > 360) {
    return refuse(refusal, 400, "the rotation is not a number of degrees from 0 to 360, with ! before it to mirror");
  }
  // A well-formed angle such as 22.5 gets 501, while malformed text got 400 above.
  if (std::fmod(degrees, 90) != 0) return refuse(refusal, 501, "only rotations by quarter turns are served");
  // The remainder makes 360 degrees the same as 0.
  q->quarterTurns = static_cast<int32_t>(degrees / 90) % 4;
  return true;
}

bool parseQuality(const std::string& text, RasterRequest* q, IiifRefusal* refusal) {
  if (text == "default" || text == "color") {
    q->tone = RasterTone::Color;
  } else if (text == "gray") {
    q->tone = RasterTone::Grey;
  } else if (text == "bitonal") {
    q->tone = RasterTone::Bitonal;
  } else {
    return refuse(refusal, 400, "the quality is not default, color, gray or bitonal");
  }
  return true;
}

bool parseFormat(const std::string& text, IiifFormat* format, IiifRefusal* refusal) {
  if (text == "jpg") {
    *format = IiifFormat::Jpeg;
  } else if (text == "png") {
    *format = IiifFormat::Png;
  } else if (text == "tif" || text == "gif" || text == "pdf" || text == "jp2" || text == "webp") {
    // Formats known by name but not made here get 501; an unknown name gets 400.
    return refuse(refusal, 501, "only jpg and png are served");
  } else {
    return refuse(refusal, 400, "the format is not one of jpg, png, tif, gif, pdf, jp2 or webp");
  }
  return true;
}

// Color is written as "default", so requests for "color" and "default" share one canonical text.
const char* qualityName(RasterTone tone) {
  switch (tone) {
    case RasterTone::Grey: return "gray";
    case RasterTone::Bitonal: return "bitonal";
    default: return "default";
  }
}

// On a 400 by 300 image with room under maxArea, "full/max/0/color.jpg" becomes
// "0,0,400,300/400,300/0/default.jpg".
std::string canonicalForm(const IiifPlan& plan) {
  const RasterRequest& q = plan.raster;
  return std::to_string(q.x) + "," + std::to_string(q.y) + "," + std::to_string(q.width) + "," +
         std::to_string(q.height) + "/" + std::to_string(q.outWidth) + "," + std::to_string(q.outHeight) + "/" +
         (q.mirror ? "!" : "") + std::to_string(q.quarterTurns * 90) + "/" + qualityName(q.tone) +
         (plan.format == IiifFormat::Png ? ".png" : ".jpg");
}

}  // namespace

bool planIiifRequest(const std::string& request, int32_t width, int32_t height, int64_t maxArea, IiifPlan* plan,
                     IiifRefusal* refusal) {
  std::vector<std::string> parts = split(request, '/');
  // A wrong number of parts and a missing dot both end as npos, so one test refuses both.
  size_t dot = parts.size() == 4 ? parts[3].rfind('.') : std::string::npos;
  if (dot == std::string::npos) {
    return refuse(refusal, 400, "an image request is {region}/{size}/{rotation}/{quality}.{format}");
  }
  RasterRequest& q = plan->raster;
  q.maxPixels = maxArea;
  // The order matters: parseSize reads the width and height that parseRegion stores. After a
  // refusal the plan may be partly filled, and canonical is not set.
  if (!parseRegion(parts[0], width, height, &q, refusal) || !parseSize(parts[1], maxArea, &q, refusal) ||
      !parseRotation(parts[2], &q, refusal) || !parseQuality(parts[3].substr(0, dot), &q, refusal) ||
      !parseFormat(parts[3].substr(dot + 1), &plan->format, refusal)) {
    return false;
  }
  plan->canonical = canonicalForm(*plan);
  return true;
}
