// qdx serve's IIIF image service over HTTP: every region, size, rotation and
// quality form against the pixels `qdx import --level` gives, cropped; exact
// where nothing is scaled, within one step where something is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "serve_fixture.h"
#include "tool/formats/image_reader.h"

namespace {

// SetUpTestSuite sets this before it calls the helpers below, which build their paths from it.
std::string folder;

std::string qdxPath(const std::string& name) { return folder + "/" + name + ".qdx"; }

// ASSERT_EQ needs a function returning void, and its failure leaves this function but not the
// caller. Channels must be 3 or 4, as other counts would be labelled RGB too.
void exportPattern(const std::string& name, int32_t width, int32_t height, int32_t channels) {
  std::string pam = folder + "/" + name + ".pam";
  writePam(pam, patternImage(width, height, channels), channels == 4 ? "RGB_ALPHA" : "RGB");
  ASSERT_EQ(0, runTool("export " + pam + " " + qdxPath(name)).status);
}

// The expected pixels come from the tool's own import, so the server is held to what the command
// line gives for the same file and level.
Image importedLevel(const std::string& name, int32_t level) {
  std::string out = folder + "/" + name + "-" + std::to_string(level) + ".pam";
  // clear is the one file exported with four channels; asking for rgb would lose the alpha that
  // the PNG test compares.
  std::string as = name == "clear" ? "rgba" : "rgb";
  EXPECT_EQ(0, runTool("import " + qdxPath(name) + " " + out + " --level " + std::to_string(level) + " --as " + as).status);
  return readPam(out);
}

Image crop(const Image& from, int32_t x0, int32_t y0, int32_t width, int32_t height) {
  // Nothing is clipped: the rectangle must lie inside the image, so cases that run over the edge
  // give the rectangle already cut.
  Image out{width, height, from.channels, {}};
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = from.at(x0, y0 + y);
    out.pixels.insert(out.pixels.end(), row, row + size_t(width) * from.channels);
  }
  return out;
}

// Mirrored, then turned clockwise, pixel by pixel.
Image turn(const Image& in, bool mirror, int32_t quarterTurns) {
  // A quarter or three quarters swap the sides: 300 x 200 becomes 200 x 300.
  bool sideways = quarterTurns % 2 == 1;
  Image out{sideways ? in.height : in.width, sideways ? in.width : in.height, in.channels, {}};
  for (int32_t oy = 0; oy < out.height; ++oy) {
    for (int32_t ox = 0; ox < out.width; ++ox) {
      // The loop runs over output pixels and looks up the source of each, so the formulas are the
      // turns undone. For one quarter, output (0, 0) reads x = 0, y = height - 1: the bottom left
      // corner moves to the top left, which is clockwise.
      int32_t x = ox, y = oy;
      if (quarterTurns == 1) x = oy, y = in.height - 1 - ox;
      if (quarterTurns == 2) x = in.width - 1 - ox, y = in.height - 1 - oy;
      if (quarterTurns == 3) x = in.width - 1 - oy, y = ox;
      // Mirroring comes first in the result, so in this backward lookup it is undone last, on the
      // source's x. Flipping ox before the turn would mirror the turned image, which differs for
      // one and three quarters.
      if (mirror) x = in.width - 1 - x;
      const uint8_t* p = in.at(x, y);
      out.pixels.insert(out.pixels.end(), p, p + in.channels);
    }
  }
  return out;
}

// Grey by the video weights; black and white at its half-way mark.
Image tone(const Image& in, const std::string& quality) {
  if (quality == "default" || quality == "color") return in;
  Image out{in.width, in.height, 1, {}};
  // The step is the channel count, and an alpha sample is passed over. The output has one channel
  // whatever the input had.
  for (size_t i = 0; i < in.pixels.size(); i += in.channels) {
    const uint8_t* p = &in.pixels[i];
    // The weights add up to 256, so the shift by 8 divides by their sum and 128 rounds to nearest.
    // White stays white: (255 * 256 + 128) >> 8 = 255.
    uint8_t grey = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
    out.pixels.push_back(quality == "bitonal" ? (grey >= 128 ? 255 : 0) : grey);
  }
  return out;
}

// Every source pixel scaled up into a block of factor x factor.
Image blocks(const Image& in, int32_t factor) {
  Image out{in.width * factor, in.height * factor, in.channels, {}};
  for (int32_t y = 0; y < out.height; ++y) {
    for (int32_t x = 0; x < out.width; ++x) {
      // Integer division repeats a pixel: with factor 3, columns 0 to 2 read source column 0, and
      // column 3 reads column 1.
      const uint8_t* p = in.at(x / factor, y / factor);
      out.pixels.insert(out.pixels.end(), p, p + in.channels);
    }
  }
  return out;
}

// The reader opens a path, so the reply goes through a file that the next call overwrites. A
// reader that won't open or a row that fails gives an empty image, whose shape then fails the
// caller's comparison.
Image decodeJpeg(const std::string& body) {
  std::string path = folder + "/reply.jpg";
  writeBytes(path, std::vector<uint8_t>(body.begin(), body.end()));
  std::string error;
  std::unique_ptr<ImageReader> reader = openImageReader(path, ReadOptions{}, &error);
  Image image;
  if (!reader) return image;
  image.width = reader->info().width;
  image.height = reader->info().height;
  image.channels = layoutBytes(reader->info().layout);
  image.pixels.resize(size_t(image.width) * image.height * image.channels);
  for (int32_t y = 0; y < image.height; ++y) {
    // Rows are asked for from the top down, once each, and land one after the other in the buffer
    // sized above.
    if (!reader->readRow(image.pixels.data() + size_t(y) * image.width * image.channels, &error)) return Image();
  }
  return image;
}

class IiifTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = freshFolder("iiif");
    exportPattern("photo", 1000, 700, 3);
    exportPattern("clear", 300, 200, 4);
    // A copy of photo whose tile (column 3, row 0) of level 0 has the kind byte 7.
    std::vector<uint8_t> damaged = fileBytes(qdxPath("photo"));
    // Entries of four bytes start at byte 512, and column 3 of row 0 is the fourth, at 512 + 12 =
    // 524. Read with the low byte first, it gives the place in the file of the byte to overwrite;
    // the bytes 0, 16, 0, 0 would mean 4096.
    const uint8_t* entry = &damaged[512 + 4 * 3];
    damaged[entry[0] | entry[1] << 8 | entry[2] << 16 | entry[3] << 24] = 7;
    writeBytes(qdxPath("damaged"), damaged);
    // One server holds the three files for the whole suite, so they must be written before it
    // starts. Requests name them photo, clear and damaged.
    server = new ServerProcess(qdxPath("photo") + " " + qdxPath("clear") + " " + qdxPath("damaged"));
    ASSERT_TRUE(server->started()) << server->log();
    // Seven levels halve 1000 x 700, dropping fractions, down to 15 x 10. Two are enough for
    // clear: 300 x 200 and 150 x 100.
    for (int32_t level = 0; level < 7; ++level) photo[level] = importedLevel("photo", level);
    for (int32_t level = 0; level < 2; ++level) clear[level] = importedLevel("clear", level);
  }

  static void TearDownTestSuite() {
    // This is also a test: the server must end by itself with status 0 on SIGTERM. The delete
    // after it calls stop again, which finds no process left and does nothing.
    EXPECT_EQ(server->stop(), 0);
    delete server;
  }

  static HttpReply get(const std::string& path, const HeaderList& headers = {}) {
    HttpClient client(server->port());
    std::optional<HttpReply> reply = client.get(path, headers);
    EXPECT_TRUE(reply) << path;
    // A missing reply is recorded as a failure above, and an empty one is returned so that the
    // caller can go on to its own checks.
    return reply.value_or(HttpReply{});
  }

  static Image image(const std::string& path) {
    HttpReply reply = get(path);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    // The decoder follows the Content-Type the server sent, not the path's ending; whatever is not
    // image/png is read as JPEG.
    return reply.header("Content-Type") == "image/png" ? decodePng(reply.body) : decodeJpeg(reply.body);
  }

  static ServerProcess* server;
  static Image photo[7], clear[2];
};

ServerProcess* IiifTest::server = nullptr;
Image IiifTest::photo[7];
Image IiifTest::clear[2];

// The crop is given in pixels of the named level, not of the full image. For 256,256,512,256 at
// 128 wide the scale is 512 / 128 = 4, which is level 2, and the region divided by 4 is
// 64,64,128,64.
struct ExactCase {
  const char* request;  // behind /iiif/3/photo/
  int32_t level, x, y, width, height;  // the crop of the imported level
  bool mirror = false;
  int32_t quarterTurns = 0;
};

// Sizes here match a stored level exactly, truncation included: 700 / 8 = 87.5 is 87 at level 3,
// and 700 / 16 = 43.75 is 43 at level 4. The last tile's region starts at 224,160 of level 2 and
// its 26 x 15 pixels end right at that level's 250 x 175.
const ExactCase kExact[] = {
    {"full/max/0/default.png", 0, 0, 0, 1000, 700},
    {"square/max/0/color.png", 0, 150, 0, 700, 700},
    {"130,70,300,200/max/0/default.png", 0, 130, 70, 300, 200},
    {"900,600,300,300/max/0/default.png", 0, 900, 600, 100, 100},  // cut at the image's edges
    {"pct:10,10,50,50/max/0/default.png", 0, 100, 70, 500, 350},
    {"full/250,/0/default.png", 2, 0, 0, 250, 175},
    {"full/,350/0/default.png", 1, 0, 0, 500, 350},
    {"full/125,87/0/default.png", 3, 0, 0, 125, 87},
    {"full/!62,62/0/default.png", 4, 0, 0, 62, 43},
    {"full/pct:50/0/default.png", 1, 0, 0, 500, 350},
    {"256,256,512,256/128,/0/default.png", 2, 64, 64, 128, 64},  // one tile at scale factor 4
    {"896,640,104,60/26,15/0/default.png", 2, 224, 160, 26, 15},  // the last tile at scale factor 4
    {"130,70,300,200/max/90/default.png", 0, 130, 70, 300, 200, false, 1},
    {"130,70,300,200/max/180/default.png", 0, 130, 70, 300, 200, false, 2},
    {"130,70,300,200/max/270/default.png", 0, 130, 70, 300, 200, false, 3},
    {"130,70,300,200/max/!0/default.png", 0, 130, 70, 300, 200, true, 0},
    {"full/250,/!90/default.png", 2, 0, 0, 250, 175, true, 1},
};

TEST_F(IiifTest, UnscaledFormsAreTheImportedLevelCropped) {
  for (const ExactCase& c : kExact) {
    // Cropping goes before turning, as the region is named in the unturned image. PNG loses
    // nothing, so the difference must be 0.
    Image want = turn(crop(photo[c.level], c.x, c.y, c.width, c.height), c.mirror, c.quarterTurns);
    Image got = image(std::string("/iiif/3/photo/") + c.request);
    EXPECT_EQ(worstDifference(got, want), 0) << c.request << ": " << shapeText(got) << " for " << shapeText(want);
  }
}

TEST_F(IiifTest, GreyAndBitonalAreTheCropToned) {
  for (const char* quality : {"gray", "bitonal"}) {
    // The expected image has a single channel, so a grey picture sent as RGB fails by its shape
    // even if its values are right.
    Image want = tone(crop(photo[0], 130, 70, 300, 200), quality);
    Image got = image(std::string("/iiif/3/photo/130,70,300,200/max/0/") + quality + ".png");
    EXPECT_EQ(worstDifference(got, want), 0) << quality << ": " << shapeText(got);
  }
}

TEST_F(IiifTest, AlphaIsKeptInPng) {
  EXPECT_EQ(worstDifference(image("/iiif/3/clear/full/max/0/default.png"), clear[0]), 0);
  EXPECT_EQ(worstDifference(image("/iiif/3/clear/full/150,/0/default.png"), clear[1]), 0);
}

// Each form of size with ^ at a whole factor, over a region at (600, 300):
// blocks of full-size pixels. Each factor is a cache entry of its own; max
// fills the server's area.
TEST_F(IiifTest, UpscalingMakesBlocksOfTheFullSize) {
  // The region's sides stand twice, as text for the request and as numbers for the crop, and must
  // agree. The factor is output over region: ^,90 over 30 is 3. For ^!200,500 it is the smaller of
  // 200 / 40 = 5 and 500 / 30 = 16.7. ^max at 64 gives 2048 x 2048.
  struct Case {
    const char* region;
    const char* size;
    int32_t width, height, factor;
  };
  for (const Case& c : {Case{"40,30", "^80,60", 40, 30, 2}, Case{"40,30", "^,90", 40, 30, 3},
                        Case{"40,30", "^160,", 40, 30, 4}, Case{"40,30", "^!200,500", 40, 30, 5},
                        Case{"40,30", "^pct:600", 40, 30, 6}, Case{"32,32", "^max", 32, 32, 64}}) {
    std::string request = std::string("600,300,") + c.region + "/" + c.size + "/0/default.png";
    Image got = image("/iiif/3/photo/" + request);
    EXPECT_EQ(worstDifference(got, blocks(crop(photo[0], 600, 300, c.width, c.height), c.factor)), 0)
        << request << ": " << shapeText(got);
  }
}

struct ScaledCase {
  const char* request;
  int32_t level;  // the level it must be read from: the smallest at least as large
  // Fractions are needed because a region's corner may fall inside a pixel of the level.
  double x, y, width, height;  // the span of that level
  int32_t outWidth, outHeight;
};

// In the fifth row 600 / 100 shrinks by 6. Level 2, at a quarter, has 150 pixels for the 100
// wanted, while level 3 would have 75 and is too small. The region divided by 4 starts at 101 / 4
// = 25.25 and 51 / 4 = 12.75, and the height is 400 / 6 = 66.7, so 67.
const ScaledCase kScaled[] = {
    {"full/300,/0/default.png", 1, 0, 0, 500, 350, 300, 210},
    {"full/600,/0/default.png", 0, 0, 0, 1000, 700, 600, 420},  // larger than level 1: from level 0, not up from 1
    {"600,300,40,30/^100,/0/default.png", 0, 600, 300, 40, 30, 100, 75},  // up by 2.5, from level 0
    {"full/!200,200/0/default.png", 2, 0, 0, 250, 175, 200, 140},
    {"101,51,600,400/100,/0/default.png", 2, 25.25, 12.75, 150, 100, 100, 67},
    {"full/10,10/0/default.png", 6, 0, 0, 15, 10, 10, 10},  // distorted, as asked
};

TEST_F(IiifTest, ScaledFormsAreTheSmallestLevelThatCoversThemAveragedByArea) {
  for (const ScaledCase& c : kScaled) {
    Image want = areaScaled(photo[c.level], c.x, c.y, c.width, c.height, c.outWidth, c.outHeight);
    Image got = image(std::string("/iiif/3/photo/") + c.request);
    // One step is allowed for rounding, since the expected value is computed in floating point. A
    // wrong shape counts as 256 and still fails.
    EXPECT_LE(worstDifference(got, want), 1) << c.request << ": " << shapeText(got);
  }
}

// What shows of an image with alpha on white, as a JPEG gives it.
Image onWhite(const Image& rgba) {
  Image out{rgba.width, rgba.height, 3, {}};
  for (size_t i = 0; i < rgba.pixels.size(); i += 4) {
    int32_t alpha = rgba.pixels[i + 3];
    // At alpha 0 this is 255 whatever colour is stored, and at 255 it is the colour itself. Colour
    // 100 at alpha 51 gives (5100 + 52020 + 127) / 255 = 224; the 127 rounds to nearest.
    for (int32_t c = 0; c < 3; ++c) out.pixels.push_back((rgba.pixels[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
  }
  return out;
}

TEST_F(IiifTest, JpegIsTheSamePixelsWithinItsLoss) {
  struct Case {
    std::string request;
    Image want;
  };
  for (const Case& c : {Case{"photo/130,70,300,200/max/0/default.jpg", crop(photo[0], 130, 70, 300, 200)},
                        Case{"clear/full/max/0/default.jpg", onWhite(clear[0])}}) {
    Image got = image("/iiif/3/" + c.request);
    // The shapes must agree before the loop, which indexes both images by the size of one. It also
    // stops a reply that did not decode, whose zero samples would be divided by below.
    ASSERT_EQ(shapeText(got), shapeText(c.want)) << c.request;
    double total = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) total += std::abs(got.pixels[i] - c.want.pixels[i]);
    // The pattern's sharp blue edges cost JPEG most; a shifted or turned
    // image, or one whose hidden colours show, differs by tens.
    EXPECT_LT(total / got.pixels.size(), 10.0) << c.request;
  }
}

TEST_F(IiifTest, InfoDescribesTheServiceAndItsTiles) {
  HttpReply reply = get("/iiif/3/photo/info.json");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
  nlohmann::json info = nlohmann::json::parse(reply.body);
  // Ids are under the origin the client asked, as its Host says.
  std::string origin = "http://127.0.0.1", id = origin + "/iiif/3/photo";
  EXPECT_EQ(info["@context"], "http://iiif.io/api/image/3/context.json");
  EXPECT_EQ(info["id"], id);
  EXPECT_EQ(info["type"], "ImageService3");
  EXPECT_EQ(info["protocol"], "http://iiif.io/api/image");
  EXPECT_EQ(info["profile"], "level2");
  EXPECT_EQ(info["width"], 1000);
  EXPECT_EQ(info["height"], 700);
  // The seven factors are the file's seven levels, each the power of two by which that level is
  // smaller; 128 is the tile's side.
  EXPECT_EQ(info["tiles"], nlohmann::json::parse(R"([{"width": 128, "scaleFactors": [1, 2, 4, 8, 16, 32, 64]}])"));
  // Sizes run from the smallest level to the full image, so the two ends are checked.
  EXPECT_EQ(info["sizes"].front(), nlohmann::json::parse(R"({"width": 15, "height": 10})"));
  EXPECT_EQ(info["sizes"].back(), nlohmann::json::parse(R"({"width": 1000, "height": 700})"));
  EXPECT_GT(info["maxArea"].get<int64_t>(), 1000 * 700);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.header("Link"), "<http://iiif.io/api/image/3/level2.json>;rel=\"profile\"");
  EXPECT_EQ(get("/iiif/3/photo/info.json", {{"Accept", "application/ld+json"}}).header("Content-Type"),
            "application/ld+json;profile=\"http://iiif.io/api/image/3/context.json\"");

  nlohmann::json manifest = nlohmann::json::parse(get("/iiif/3/photo/manifest.json").body);
  EXPECT_EQ(manifest["type"], "Manifest");
  EXPECT_EQ(manifest["label"], nlohmann::json::parse(R"({"none": ["photo"]})"));
  const nlohmann::json& canvas = manifest["items"][0];
  EXPECT_EQ(canvas["width"], 1000);
  // The path goes from the canvas through its annotation page and annotation to the body, the
  // image itself, whose service must carry the same id as info.json.
  const nlohmann::json& body = canvas["items"][0]["items"][0]["body"];
  EXPECT_EQ(body["service"][0]["id"], id);
  EXPECT_EQ(body["service"][0]["type"], "ImageService3");
  // Cutting off the origin leaves a path that can be asked of the running server, which proves
  // that the manifest's image link works.
  EXPECT_EQ(image(body["id"].get<std::string>().substr(origin.size())).width, 1000);
}

TEST_F(IiifTest, StatusesOfTheService) {
  struct Case {
    const char* path;
    int status;
  };
  for (const Case& c : {Case{"/iiif/3/photo/full/max/0/default.jpg", 200}, Case{"/iiif/3/none/info.json", 404},
                        Case{"/iiif/3/none/full/max/0/default.jpg", 404}, Case{"/iiif/3/photo/full/max/0/x.jpg", 400},
                        Case{"/iiif/3/photo/full/1001,/0/default.jpg", 400},
                        Case{"/iiif/3/photo/full/max/45/default.jpg", 501},
                        Case{"/iiif/3/photo/full/max/0/default.webp", 501}}) {
    HttpReply reply = get(c.path);
    EXPECT_EQ(reply.status, c.status) << c.path << ": " << reply.body;
    // The header is required on refusals too, as a browser would otherwise keep the status and
    // reason from a script of another origin.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*") << c.path;
  }
  HttpReply redirect = get("/iiif/3/photo");
  EXPECT_EQ(redirect.status, 303);
  EXPECT_EQ(redirect.header("Location"), "http://127.0.0.1/iiif/3/photo/info.json");
}

TEST_F(IiifTest, EveryWayOfAskingIsOneCachedImage) {
  HttpReply first = get("/iiif/3/photo/full/250,/0/default.png");
  // The same image in other words: the region is the whole 1000 x 700, a height of 175 is a
  // quarter and gives 250 wide, and color is default here. Equal tags show that the tag depends on
  // what is read and not on the spelling.
  HttpReply second = get("/iiif/3/photo/0,0,1000,700/,175/0/color.png");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("ETag"), second.header("ETag"));
  EXPECT_EQ(first.body, second.body);
  // A third spelling, with 360 for 0 and 25 percent for 250 wide, sends the first one's tag and
  // must be told that nothing changed.
  EXPECT_EQ(get("/iiif/3/photo/pct:0,0,100,100/pct:25/360/default.png", {{"If-None-Match", first.header("ETag")}}).status,
            304);
}

TEST_F(IiifTest, OnlyTheTilesUnderTheRegionAreRead) {
  // Three tiles of 128 end at 384, so this region stops just short of the damaged column 3. The
  // one asked from x = 380 runs to 390 and has to read it.
  EXPECT_EQ(get("/iiif/3/damaged/0,0,384,256/max/0/default.png").status, 200);
  EXPECT_EQ(get("/iiif/3/damaged/full/250,/0/default.png").status, 200);  // level 2 is sound
  EXPECT_EQ(get("/iiif/3/damaged/380,0,10,10/max/0/default.png").status, 500);
  EXPECT_NE(server->log().find("damaged"), std::string::npos) << server->log();
}

}  // namespace
