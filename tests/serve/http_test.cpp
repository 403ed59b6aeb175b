// qdx serve over HTTP: a server on a free port, asked as a browser would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "import/qdx_fixture.h"
#include "http_client.h"
#include "serve_fixture.h"
#include "tool/formats/pixel_layout.h"

namespace {

struct ServedCase {
  const char* name;
  const char* as;        // the layout `qdx import --as` gives the level in
  int32_t width, height;
  int32_t servedChannels;  // of the PNG tiles
};

// Files of every colour model, odd sizes among them; the grey ones come from
// the tests' own writer, with run-length and solid records.
const ServedCase kCases[] = {
    {"rgb", "rgb", 1000, 700, 3},      {"rgba", "rgba", 129, 129, 4},
    {"cmyk", "cmyk", 300, 200, 3},     {"grey", "grey", 257, 130, 1},
    {"greya", "grey-alpha", 140, 300, 2},
};

void PrintTo(const ServedCase& c, std::ostream* out) { *out << c.name; }

std::string folder;

void writeGreyFixture(const std::string& path, int32_t width, int32_t height, int32_t channels) {
  fixture::Recipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colorMode = 2;
  recipe.channelCount = channels;
  recipe.sample = [](int32_t level, int32_t x, int32_t y, int32_t channel) -> uint8_t {
    if (channel == 1) return static_cast<uint8_t>(200 - level * 10);  // a uniform alpha: solid records
    return static_cast<uint8_t>((x * 3 + y * 5 + level * 40) & 0xFF);
  };
  recipe.form = [](int32_t, int32_t column, int32_t, int32_t channel) {
    return channel == 1 ? fixture::Form::Solid : column % 2 ? fixture::Form::RunLength : fixture::Form::Raw;
  };
  std::vector<uint8_t> bytes = fixture::build(recipe);
  writeBytes(path, bytes);
}

std::string qdxPath(const std::string& name) { return folder + "/" + name + ".qdx"; }

int32_t topLevel(int32_t width, int32_t height) {
  int32_t top = 0;
  while ((int64_t(1) << top) < std::max(width, height)) ++top;
  return top;
}

int32_t halveUp(int32_t size, int32_t times) { return static_cast<int32_t>((int64_t(size) + (1 << times) - 1) >> times); }

// One level of a file as the plug-in imports it.
Image importedLevel(const std::string& name, const char* as, int32_t level) {
  std::string out = folder + "/" + name + "-" + as + "-" + std::to_string(level) + ".pam";
  EXPECT_EQ(0, runTool("import " + qdxPath(name) + " " + out + " --level " + std::to_string(level) + " --as " + as).status);
  return readPam(out);
}

// A pixel of an imported level in the served layout: CMYK through the tool's conversion.
std::vector<uint8_t> servedPixel(const Image& level, const char* as, int32_t x, int32_t y) {
  const uint8_t* p = level.at(x, y);
  if (std::string(as) != "cmyk") return std::vector<uint8_t>(p, p + level.channels);
  std::vector<uint8_t> rgb(3);
  convertRow(p, Layout::Cmyk, rgb.data(), Layout::Rgb, 1);
  return rgb;
}

// The files every test serves, made once for the whole program.
void makeTestFiles() {
  static bool made = false;
  if (made) return;
  made = true;
  folder = freshFolder("http");
  for (const ServedCase& c : kCases) {
    if (c.servedChannels == 1 || c.servedChannels == 2) {
      writeGreyFixture(qdxPath(c.name), c.width, c.height, c.servedChannels);
      continue;
    }
    int32_t channels = std::string(c.as) == "rgb" ? 3 : 4;
    const char* tupleType = std::string(c.as) == "rgb" ? "RGB" : std::string(c.as) == "rgba" ? "RGB_ALPHA" : "CMYK";
    std::string pam = folder + "/" + c.name + ".pam";
    writePam(pam, patternImage(c.width, c.height, channels), tupleType);
    EXPECT_EQ(0, runTool("export " + pam + " " + qdxPath(c.name)).status);
  }
  writePam(folder + "/line.pam", patternImage(300, 1, 3), "RGB");
  EXPECT_EQ(0, runTool("export " + folder + "/line.pam " + qdxPath("line")).status);
  // A copy of rgb whose first tile's first record has the kind byte 7.
  std::vector<uint8_t> damaged = fileBytes(qdxPath("rgb"));
  damaged[fixture::get32(damaged, 512)] = 7;
  writeBytes(qdxPath("damaged"), damaged);
}

class ServeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    makeTestFiles();
    std::string files;
    for (const char* name : {"rgb", "rgba", "cmyk", "grey", "greya", "line", "damaged"}) files += " " + qdxPath(name);
    server = new ServerProcess(files);
    ASSERT_TRUE(server->started()) << server->log();
  }

  static void TearDownTestSuite() {
    EXPECT_EQ(server->stop(), 0) << "SIGTERM stops the server with status 0";
    delete server;
  }

  static std::optional<HttpReply> get(const std::string& path, const HeaderList& headers = {}) {
    return HttpClient(server->port()).get(path, headers);
  }

  static ServerProcess* server;
};

ServerProcess* ServeTest::server = nullptr;

TEST_F(ServeTest, DescriptorIsTheExactDeepZoomText) {
  auto result = get("/rgb.dzi");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"png\" Overlap=\"0\" "
            "TileSize=\"128\">\n"
            "  <Size Width=\"1000\" Height=\"700\"/>\n"
            "</Image>\n");
}

class TileTest : public ServeTest, public testing::WithParamInterface<ServedCase> {};

// Every tile of the seven levels the file holds, pixel for pixel against the
// plug-in's import of that level; where Deep Zoom's level is a column or row
// wider, the extra one repeats the file's last.
TEST_P(TileTest, TilesOfTheFileLevelsMatchTheImportedLevels) {
  const ServedCase& c = GetParam();
  int32_t top = topLevel(c.width, c.height);
  for (int32_t fileLevel = 0; fileLevel < 7 && fileLevel <= top; ++fileLevel) {
    Image level = importedLevel(c.name, c.as, fileLevel);
    if (level.width == 0 || level.height == 0) continue;
    int32_t width = halveUp(c.width, fileLevel), height = halveUp(c.height, fileLevel);
    for (int32_t row = 0; row * 128 < height; ++row) {
      for (int32_t column = 0; column * 128 < width; ++column) {
        std::string path = "/" + std::string(c.name) + "_files/" + std::to_string(top - fileLevel) + "/" +
                           std::to_string(column) + "_" + std::to_string(row) + ".png";
        auto result = get(path);
        ASSERT_TRUE(result && result->status == 200) << path;
        Image tile = decodePng(result->body);
        ASSERT_EQ(tile.width, std::min(128, width - column * 128)) << path;
        ASSERT_EQ(tile.height, std::min(128, height - row * 128)) << path;
        ASSERT_EQ(tile.channels, c.servedChannels) << path;
        for (int32_t y = 0; y < tile.height; ++y) {
          for (int32_t x = 0; x < tile.width; ++x) {
            int32_t fx = std::min(column * 128 + x, level.width - 1), fy = std::min(row * 128 + y, level.height - 1);
            std::vector<uint8_t> want = servedPixel(level, c.as, fx, fy);
            ASSERT_EQ(std::vector<uint8_t>(tile.at(x, y), tile.at(x, y) + tile.channels), want)
                << path << " at " << x << ", " << y;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ColourModels, TileTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ServedCase>& info) { return std::string(info.param.name); });

struct SmallerCase {
  const char* name;
  int32_t width, height;
  int32_t sourceLevel;  // the file's smallest level with pixels
};

// The levels below the file's smallest: that level, widened as above, then
// averaged in blocks that double at each level down to 1 x 1. The line's
// level 1 has no rows, so all its smaller levels come from level 0.
TEST_F(ServeTest, LevelsBelowTheFilesSmallestAreItScaledDown) {
  for (const SmallerCase& c : {SmallerCase{"rgb", 1000, 700, 6}, SmallerCase{"line", 300, 1, 0}}) {
    Image source = importedLevel(c.name, "rgb", c.sourceLevel);
    int32_t top = topLevel(c.width, c.height);
    int32_t paddedWidth = halveUp(c.width, c.sourceLevel), paddedHeight = halveUp(c.height, c.sourceLevel);
    for (int32_t halvings = 1; top - c.sourceLevel - halvings >= 0; ++halvings) {
      int32_t level = top - c.sourceLevel - halvings, f = 1 << halvings;
      std::string path = "/" + std::string(c.name) + "_files/" + std::to_string(level) + "/0_0.png";
      auto result = get(path);
      ASSERT_TRUE(result && result->status == 200) << path;
      Image tile = decodePng(result->body);
      ASSERT_EQ(tile.width, std::min(128, halveUp(paddedWidth, halvings))) << path;
      ASSERT_EQ(tile.height, std::min(128, halveUp(paddedHeight, halvings))) << path;
      for (int32_t y = 0; y < tile.height; ++y) {
        for (int32_t x = 0; x < tile.width; ++x) {
          for (int32_t channel = 0; channel < 3; ++channel) {
            uint64_t sum = 0, count = 0;
            for (int32_t sy = y * f; sy < std::min((y + 1) * f, paddedHeight); ++sy) {
              for (int32_t sx = x * f; sx < std::min((x + 1) * f, paddedWidth); ++sx, ++count) {
                sum += source.at(std::min(sx, source.width - 1), std::min(sy, source.height - 1))[channel];
              }
            }
            ASSERT_EQ(tile.at(x, y)[channel], (sum + count / 2) / count) << path << " at " << x << ", " << y;
          }
        }
      }
    }
  }
}

TEST_F(ServeTest, OutOfRangeTraversalAndUnknownNamesAre404) {
  // rgb: 1000 x 700, top level 10 of 8 x 6 tiles.
  const std::string paths[] = {
      "/rgb_files/11/0_0.png",      "/rgb_files/10/8_0.png",     "/rgb_files/10/0_6.png",
      "/rgb_files/0/1_0.png",       "/rgb_files/010/0_0.png",    "/rgb_files/10/0_0.gif",
      "/rgb_files/10/-1_0.png",     "/rgb_files/10/0_0",         "/rgb_files/10/0_0.png/x",
      "/rgb_files/../rgb.dzi",      "/rgb_files/%2e%2e/rgb.dzi", "/%2e%2e/%2e%2e/etc/passwd",
      "/../../etc/passwd",          "/-/static/../../tool/cli/serve.cpp",
      "/-/static/%2e%2e/%2e%2e/qdx", "/-/static/%2fetc%2fpasswd", "/-/view/..%2frgb",
      "/-/view/rgb.qdx",            "/nosuch.dzi",               "/nosuch_files/0/0_0.png",
      "/-/view/nosuch",             "/rgb.qdx",                  "/-/info/nosuch.json",
      "/-/thumb/rgb",               "/-/info/rgb",               "/view/rgb",
      "/rgb/../rgb.dzi",            "/" + std::string(folder) + "/rgb.qdx",
  };
  for (const std::string& path : paths) {
    auto result = get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 404) << path;
  }
}

TEST_F(ServeTest, DamagedTileIs500AndEverythingElseStillServes) {
  auto broken = get("/damaged_files/10/0_0.png");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_NE(server->log().find("has kind 7, not raw"), std::string::npos) << server->log();
  for (const char* path : {"/damaged_files/10/1_0.png", "/damaged.dzi", "/rgb_files/10/0_0.png", "/cmyk.dzi"}) {
    auto result = get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 200) << path;
  }
  // Asked again, it fails again: a failure is not cached as a tile.
  EXPECT_EQ(get("/damaged_files/10/0_0.png")->status, 500);
}

TEST_F(ServeTest, TilesCarryEntityTagsAndCaching) {
  auto first = get("/rgb_files/9/1_1.png");
  ASSERT_TRUE(first && first->status == 200);
  std::string tag = first->header("ETag");
  EXPECT_FALSE(tag.empty());
  EXPECT_NE(first->header("Cache-Control").find("max-age"), std::string::npos);
  EXPECT_NE(get("/rgb_files/9/1_2.png")->header("ETag"), tag);
  // If-None-Match as HTTP has it: lists, weak tags compared weakly, "*",
  // a list over several lines; anything else names no tag.
  struct Condition {
    HeaderList headers;
    int status;
  };
  const Condition conditions[] = {
      {{{"If-None-Match", tag}}, 304},
      {{{"If-None-Match", "W/" + tag}}, 304},
      {{{"If-None-Match", "\"other\", " + tag}}, 304},
      {{{"If-None-Match", "\"a,b\",W/" + tag + " ,\"c\""}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"other\""}, {"If-None-Match", tag}}, 304},
      {{{"If-None-Match", "\"other\", W/\"more\""}}, 200},
      {{{"If-None-Match", tag.substr(1, tag.size() - 2)}}, 200},
      {{{"If-None-Match", ""}}, 200},
  };
  for (const Condition& condition : conditions) {
    auto again = get("/rgb_files/9/1_1.png", condition.headers);
    ASSERT_TRUE(again) << condition.headers.back().second;
    EXPECT_EQ(again->status, condition.status) << condition.headers.back().second;
    EXPECT_EQ(again->header("ETag"), tag);
    EXPECT_EQ(again->body.empty(), condition.status == 304);
  }
}

TEST_F(ServeTest, EveryResponseAllowsOnlyTheServersOwnOrigin) {
  for (const char* path : {"/", "/-/view/rgb", "/rgb.dzi", "/rgb_files/0/0_0.png", "/nosuch", "/-/static/viewer.js"}) {
    auto result = get(path);
    ASSERT_TRUE(result) << path;
    std::string policy = result->header("Content-Security-Policy");
    EXPECT_EQ(policy.find("default-src 'self'"), 0u) << path;
    EXPECT_EQ(policy.find("http"), std::string::npos) << path << ": " << policy;
  }
}

// Thumbnails fit a box of 256 pixels, scaled by area from the smallest
// level that covers it: rgb's level 1 of 500 x 350 into 256 x 179.
TEST_F(ServeTest, IndexListsEveryFileWithItsThumbnail) {
  auto index = get("/");
  ASSERT_TRUE(index && index->status == 200);
  for (const char* name : {"rgb", "rgba", "cmyk", "grey", "greya", "line"}) {
    EXPECT_NE(index->body.find("href=\"/-/view/" + std::string(name) + "\""), std::string::npos) << name;
  }
  EXPECT_NE(index->body.find("1000 &times; 700 pixels, RGB, "), std::string::npos);
  EXPECT_NE(index->body.find("<img src=\"/-/thumb/rgb.png\" width=\"256\" height=\"179\""), std::string::npos);
  EXPECT_NE(index->body.find("CMYK"), std::string::npos);
  EXPECT_NE(index->body.find("grey with alpha"), std::string::npos);
  auto thumbnail = get("/-/thumb/rgb.png");
  ASSERT_TRUE(thumbnail && thumbnail->status == 200);
  Image image = decodePng(thumbnail->body);
  EXPECT_LE(worstDifference(image, areaScaled(importedLevel("rgb", "rgb", 1), 0, 0, 500, 350, 256, 179)), 1);
  Image line = decodePng(get("/-/thumb/line.png")->body);  // 300 x 1: its level 0, scaled
  EXPECT_EQ(shapeText(line), "256 x 1 x 3");
}

// The server's own routes are under /-/, where no file's URLs are: files
// named for them keep their own.
TEST(ServeNames, FilesNamedLikeTheServersRoutesKeepTheirOwn) {
  std::string names = freshFolder("route-names");
  writePam(names + "/in.pam", patternImage(300, 200, 3), "RGB");
  std::string files;
  for (const char* name : {"static", "view", "thumb", "info", "iiif", "-"}) {
    std::string path = names + "/" + name + ".qdx";
    ASSERT_EQ(0, runTool("export " + names + "/in.pam " + path).status);
    files += " " + path;
  }
  ServerProcess server(files);
  ASSERT_TRUE(server.started()) << server.log();
  HttpClient client(server.port());
  for (const char* name : {"static", "view", "thumb", "info", "iiif", "-"}) {
    std::string n = name;
    for (const std::string& path : {"/-/view/" + n, "/-/thumb/" + n + ".png", "/-/info/" + n + ".json", "/" + n + ".dzi",
                                    "/" + n + "_files/9/0_0.png", "/iiif/3/" + n + "/info.json"}) {
      auto reply = client.get(path);
      ASSERT_TRUE(reply) << path;
      EXPECT_EQ(reply->status, 200) << path;
    }
  }
  EXPECT_EQ(client.get("/-/static/viewer.js")->status, 200);
}

TEST_F(ServeTest, InfoJsonIsWhatInfoPrints) {
  ToolRun info = runTool("info " + qdxPath("cmyk") + " --json");
  ASSERT_EQ(info.status, 0) << info.err;
  auto result = get("/-/info/cmyk.json");
  ASSERT_TRUE(result && result->status == 200);
  EXPECT_EQ(result->body, info.out);
}

// One quality for every JPEG: a query takes no part in a tile, nor in its cache entry.
TEST_F(ServeTest, JpegTilesDropAlphaAndIgnoreQueries) {
  auto jpeg = get("/rgba_files/8/0_0.jpg");
  ASSERT_TRUE(jpeg && jpeg->status == 200);
  EXPECT_EQ(jpeg->header("Content-Type"), "image/jpeg");
  EXPECT_EQ(jpeg->body.compare(0, 3, "\xFF\xD8\xFF"), 0);
  for (const char* query : {"?q=20", "?q=x", "?anything"}) {
    auto asked = get(std::string("/rgba_files/8/0_0.jpg") + query);
    ASSERT_TRUE(asked) << query;
    EXPECT_EQ(asked->status, 200) << query;
    EXPECT_EQ(asked->body, jpeg->body) << query;
  }
}

// --jpeg makes the descriptor name JPEG tiles of its quality; --jpeg-quality
// sets the quality alone.
TEST(ServeJpeg, JpegOptionsSetTheTilesAndTheirOneQuality) {
  makeTestFiles();
  ServerProcess viewerJpeg(qdxPath("rgb") + " --jpeg 70"), same(qdxPath("rgb") + " --jpeg-quality 70"),
      low(qdxPath("rgb") + " --jpeg-quality 20");
  ASSERT_TRUE(viewerJpeg.started() && same.started() && low.started()) << viewerJpeg.log() << low.log();
  HttpClient a(viewerJpeg.port()), b(same.port()), c(low.port());
  EXPECT_NE(a.get("/rgb.dzi")->body.find("Format=\"jpg\""), std::string::npos);
  EXPECT_NE(b.get("/rgb.dzi")->body.find("Format=\"png\""), std::string::npos);
  std::string tile = a.get("/rgb_files/9/1_1.jpg")->body;
  EXPECT_EQ(tile, b.get("/rgb_files/9/1_1.jpg")->body);
  EXPECT_NE(tile, c.get("/rgb_files/9/1_1.jpg")->body);
  EXPECT_EQ(a.get("/rgb_files/9/1_1.png")->status, 200);
  EXPECT_EQ(runTool("serve " + qdxPath("rgb") + " --jpeg 70 --jpeg-quality 20 --port 0").status, 2);
}

// Thirty tiles of several levels, asked from 8 threads at once in shuffled
// orders, on a server that keeps no tiles: the bytes of each are those a
// single client got.
TEST(ServeParallel, ParallelRequestsGiveTheSameBytesAsSerialOnes) {
  makeTestFiles();
  ServerProcess server(qdxPath("rgb") + " " + qdxPath("cmyk") + " --cache-mb 0");
  ASSERT_TRUE(server.started()) << server.log();
  std::vector<std::string> paths;
  for (int32_t i = 0; i < 24; ++i) paths.push_back("/rgb_files/10/" + std::to_string(i % 8) + "_" + std::to_string(i / 8) + ".png");
  for (const char* path : {"/rgb_files/9/1_1.png", "/rgb_files/3/0_0.png", "/cmyk_files/9/2_1.png",
                           "/cmyk_files/8/0_0.jpg", "/cmyk_files/0/0_0.png", "/rgb_files/8/1_1.png"}) {
    paths.push_back(path);
  }
  std::map<std::string, std::string> serial;
  HttpClient client(server.port());
  for (const std::string& path : paths) {
    auto result = client.get(path);
    ASSERT_TRUE(result && result->status == 200) << path;
    serial[path] = result->body;
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> order = paths;
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      HttpClient own(server.port());
      for (int round = 0; round < 3; ++round) {
        for (const std::string& path : order) {
          auto result = own.get(path);
          if (!result || result->status != 200 || result->body != serial[path]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_EQ(server.stop(), 0);
}

// Every kind of answer keeps its connection for the client's next request:
// a tile made at once, tiles and an IIIF image made on the worker threads,
// and a 404.
TEST(ServeConnections, AnswersKeepTheirConnection) {
  makeTestFiles();
  ServerProcess server(qdxPath("rgb") + " --cache-mb 0");
  ASSERT_TRUE(server.started()) << server.log();
  for (const char* path : {"/rgb_files/10/0_0.png", "/rgb_files/3/0_0.png", "/rgb_files/1/0_0.jpg",
                           "/iiif/3/rgb/full/max/0/default.jpg", "/rgb_files/10/99_0.png"}) {
    HttpClient client(server.port());
    auto reply = client.get(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_NE(reply->header("Connection"), "close") << path;
    EXPECT_FALSE(client.closedWithin(0.3)) << path;
    auto again = client.get(path);
    ASSERT_TRUE(again) << path;
    EXPECT_EQ(again->status, reply->status) << path;
  }
}

// 2^20 x 1 grey, whose level 0 is one band of 8192 tiles.
fixture::Recipe longThinGrey() {
  fixture::Recipe recipe;
  recipe.width = 1 << 20;
  recipe.height = 1;
  recipe.colorMode = 2;
  recipe.channelCount = 1;
  return recipe;
}

// 2^20 x 1 grey: 8192 tiles whose directory entries all point at one
// 2-byte group. The levels below the top would read all of them for each
// tile, and the thumbnail would be 2^20 pixels: both are refused, with the
// reason, while the top level serves.
TEST(ServeLimits, AHostileLongThinFileCostsBoundedWork) {
  fixture::Recipe recipe = longThinGrey();
  std::vector<uint8_t> file = fixture::header(recipe);
  int32_t tiles = fixture::totalTiles(recipe), group = 512 + 4 * tiles;
  for (int32_t i = 0; i < tiles; ++i) file.insert(file.end(), {0, 0, 0, 0}), fixture::put32(file, 512 + 4 * i, group);
  file.insert(file.end(), {2, 0x42});  // a solid record
  std::string path = freshFolder("long-thin") + "/thin.qdx";
  writeBytes(path, file);
  ServerProcess server(path);
  ASSERT_TRUE(server.started()) << server.log();
  HttpClient client(server.port());
  auto top = client.get("/thin_files/20/8191_0.png");
  ASSERT_TRUE(top && top->status == 200);
  EXPECT_EQ(decodePng(top->body).pixels, std::vector<uint8_t>(128, 0x42));
  EXPECT_EQ(client.get("/thin_files/0/0_0.png")->status, 500);
  EXPECT_EQ(client.get("/-/thumb/thin.png")->status, 500);
  EXPECT_NE(server.log().find("more than one request reads"), std::string::npos) << server.log();
  EXPECT_EQ(client.get("/thin_files/8/0_0.png")->status, 200);  // 4096 tiles of level 0
  // A client that goes away at once: the work stops at the next tile.
  HttpClient gone(server.port());
  ASSERT_TRUE(gone.send("GET /thin_files/9/0_0.png HTTP/1.1\r\nHost: x\r\n\r\n"));
  gone.close();
  for (int i = 0; i < 100 && server.log().find("abandoned") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // It stops before its first tile, or at the latest after it.
  std::string log = server.log();
  size_t line = log.find("/thin_files/9/0_0.png: ");
  ASSERT_NE(line, std::string::npos) << log;
  std::string said = log.substr(line, log.find('\n', line) - line);
  EXPECT_TRUE(said.find("the request was abandoned before its work began") != std::string::npos ||
              said.find("the request was abandoned after 1 tiles") != std::string::npos)
      << said;
}

// 2^20 x 1 grey whose level-0 entries fan out to two groups of no-op runs:
// tile 0's has one byte more run data than any plane needs, which the codec
// refuses; every other tile's has as much as a plane may, read once for all
// the tiles a scaled-down tile takes.
TEST(ServeLimits, AFanOutFileCostsBoundedWorkPerTile) {
  fixture::Recipe recipe = longThinGrey();
  std::vector<uint8_t> file = fixture::header(recipe);
  int32_t tiles = fixture::totalTiles(recipe), directoryEnd = 512 + 4 * tiles;
  file.resize(directoryEnd);
  std::vector<uint8_t> over = fixture::runLengthRecordOf(std::vector<uint8_t>(4 * 16384 + 1, 0));
  std::vector<uint8_t> within = fixture::runLengthRecordOf(std::vector<uint8_t>(4 * 16384, 0));
  int32_t withinAt = directoryEnd + static_cast<int32_t>(over.size());
  for (int32_t i = 0; i < tiles; ++i) fixture::put32(file, 512 + 4 * i, i == 0 ? directoryEnd : withinAt);
  file.insert(file.end(), over.begin(), over.end());
  file.insert(file.end(), within.begin(), within.end());
  std::string path = freshFolder("fan-out") + "/fan.qdx";
  writeBytes(path, file);
  ServerProcess server(path + " --cache-mb 0");
  ASSERT_TRUE(server.started()) << server.log();
  HttpClient client(server.port());
  struct Asked {
    const char* path;
    int status;
  };
  // Deep Zoom level 20 is the file's level 0; a tile of level 8 takes 4096 of it.
  for (const Asked& asked : {Asked{"/fan_files/20/0_0.png", 500}, Asked{"/fan_files/20/1_0.png", 200},
                             Asked{"/fan_files/8/0_0.png", 500}, Asked{"/fan_files/8/1_0.png", 200}}) {
    auto reply = client.get(asked.path);
    ASSERT_TRUE(reply) << asked.path;
    EXPECT_EQ(reply->status, asked.status) << asked.path;
    if (asked.status == 200) {
      EXPECT_EQ(decodePng(reply->body).pixels, std::vector<uint8_t>(128, 0)) << asked.path;
    }
  }
  EXPECT_NE(server.log().find("/fan_files/20/0_0.png: " + path + ": "), std::string::npos) << server.log();
  EXPECT_NE(server.log().find("65537 bytes of run data, more than the 65536 that any plane needs"), std::string::npos)
      << server.log();
}

TEST(ServeStart, RefusesDuplicateNamesAndFilesThatAreNoQdx) {
  makeTestFiles();
  std::string other = freshFolder("start-other");
  writeBytes(other + "/rgb.qdx", fileBytes(qdxPath("rgb")));
  std::string text = "not a QDX file at all, just some text that is long enough..." + std::string(600, ' ');
  writeBytes(other + "/text.qdx", std::vector<uint8_t>(text.begin(), text.end()));
  struct Start {
    std::string arguments, message;
  };
  for (const Start& start : {Start{qdxPath("rgb") + " " + other + "/rgb.qdx", "two files would be served as 'rgb'"},
                             Start{other + "/text.qdx", "not a QDX file"},
                             Start{other, "directory"},
                             Start{other + "/nosuch.qdx", "nosuch.qdx"}}) {
    ToolRun run = runTool("serve " + start.arguments + " --port 0");
    EXPECT_NE(run.status, 0) << start.arguments;
    EXPECT_NE(run.err.find(start.message), std::string::npos) << run.err;
  }
}

}  // namespace
