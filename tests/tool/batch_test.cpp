// Many files at once: info, check and header take several files and exit
// with the worst status; export and import convert a list into a folder, in
// worker processes, naming a file that fails while the others go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "image_writing.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

// Standard output as the native build writes it: qdx.exe ends its lines with CR LF.
std::string lines(std::string text) {
  // std::remove only moves the kept characters forward and returns their end; the erase drops what
  // is left behind it.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

class BatchTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = testFolder();
    std::string error;
    ASSERT_TRUE(writeThroughWriter(folder + "/a.ppm", sampleRaster(40, 30, Layout::Rgb), &error)) << error;
    ASSERT_TRUE(writeThroughWriter(folder + "/b.ppm", sampleRaster(300, 200, Layout::Rgb), &error)) << error;
    for (const char* name : {"a", "b"}) {
      // The two-name form, IN OUT.qdx, is used here, so the fixture doesn't rest on the batch form
      // under test.
      ASSERT_EQ(0, runTool("export " + path(name) + ".ppm " + path(name) + ".qdx").status);
    }
    fs::copy_file(folder + "/a.ppm", folder + "/not.qdx");
    writeBytes(folder + "/text.ppm", {'h', 'e', 'l', 'l', 'o'});
    // b.qdx with the kind byte of its first record spoilt: a problem for check.
    std::vector<uint8_t> broken = fileBytes(path("b") + ".qdx");
    // The first directory entry, little-endian at 512. The top byte is widened before its shift,
    // because a byte of 128 or more shifted by 24 would not fit in an int.
    size_t first = broken[512] | broken[513] << 8 | broken[514] << 16 | size_t(broken[515]) << 24;
    broken[first] = 0xFF;
    writeBytes(folder + "/broken.qdx", broken);
  }
  // The name is joined without quotes, so a test that passes a name with a space to the tool must
  // quote it itself.
  std::string path(const std::string& name) const { return folder + "/" + name; }
  std::string folder;
};

// The bad file stands between two good ones: its error goes to standard error, and standard output
// must hold exactly the other two lines, in the order given.
TEST_F(BatchTest, HeaderPrintsALinePerFileAndExitsWithTheWorst) {
  ToolRun run = runTool("header " + path("a.qdx") + " " + path("not.qdx") + " " + path("b.qdx"));
  EXPECT_EQ(1, run.status);
  // 40x30 halves to 1x0 at level 5: five levels have pixels.
  EXPECT_EQ(path("a.qdx") + ": 40x30 RGB, 3 channels, 5 levels down to 2x1, 72 ppi, " +
                std::to_string(fs::file_size(path("a.qdx"))) + " bytes\n" + path("b.qdx") +
                ": 300x200 RGB, 3 channels, 7 levels down to 4x3, 72 ppi, " +
                std::to_string(fs::file_size(path("b.qdx"))) + " bytes\n",
            lines(run.out));
  EXPECT_NE(std::string::npos, run.err.find(path("not.qdx") + "' is not a QDX file")) << run.err;
  // No file at all is a usage error, status 2, apart from the 1 for a file that failed.
  EXPECT_EQ(2, runTool("header").status);
}

TEST_F(BatchTest, CheckNamesTheFileOfEachProblemWhenGivenSeveral) {
  EXPECT_EQ(0, runTool("check " + path("a.qdx") + " " + path("b.qdx")).status);
  ToolRun run = runTool("check " + path("a.qdx") + " " + path("broken.qdx"));
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.out.find(path("a.qdx") + ": sound")) << run.out;
  // The newline in front shows that the problem starts a line of its own with the file's name.
  EXPECT_NE(std::string::npos, lines(run.out).find(std::string("\n") + path("broken.qdx") + ":")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("has kind 255")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find(path("broken.qdx") + ": 1 problem(s)")) << run.out;
}

// With several files, one that can't be read keeps its place in the array as an object with "file"
// and "error". Results can thus be matched to arguments by index.
TEST_F(BatchTest, InfoJsonIsOneObjectForOneFileAndAnArrayForSeveral) {
  ToolRun one = runTool("info --json " + path("a.qdx"));
  ASSERT_EQ(0, one.status) << one.err;
  nlohmann::json object = nlohmann::json::parse(one.out);
  // Checked before the lookups, as indexing a JSON value of another type by name throws.
  ASSERT_TRUE(object.is_object());
  EXPECT_EQ(path("a.qdx"), object["file"]);

  ToolRun several = runTool("info --json " + path("a.qdx") + " " + path("not.qdx") + " " + path("b.qdx"));
  EXPECT_EQ(1, several.status);
  nlohmann::json array = nlohmann::json::parse(several.out);
  ASSERT_TRUE(array.is_array());
  ASSERT_EQ(3u, array.size());
  // A file's entry in the array is the same object that it gets when asked for alone.
  EXPECT_EQ(object, array[0]);
  EXPECT_EQ(path("not.qdx"), array[1]["file"]);
  EXPECT_NE(std::string::npos, array[1]["error"].get<std::string>().find("is not a QDX file"));
  EXPECT_EQ(300, array[2]["header"]["width"]);

  ToolRun text = runTool("info " + path("a.qdx") + " " + path("b.qdx"));
  EXPECT_EQ(0, text.status);
  // In text form a blank line separates one file's report from the next.
  EXPECT_NE(std::string::npos, lines(text.out).find("\n\n" + path("b.qdx") + ": ")) << text.out;
}

// -j 1 converts in the tool's own process, -j 3 in workers, each given its
// file's name whole, a space in it too.
TEST_F(BatchTest, ExportAndImportConvertAListIntoAFolder) {
  fs::copy_file(path("a.ppm"), path("a b.ppm"));
  for (const char* jobs : {"1", "3"}) {
    // Each job count has its own folders, so the second round can't pass on files left by the
    // first.
    std::string out = path("out") + jobs, back = path("back") + jobs;
    // The unreadable file is second of four, so the two after it show that the batch went on.
    ToolRun exported = runTool("export " + path("a.ppm") + " " + path("text.ppm") + " \"" + path("a b.ppm") + "\" " +
                               path("b.ppm") + " -o " + out + " -j " + jobs + " --depth 32");
    EXPECT_EQ(1, exported.status) << jobs;
    EXPECT_NE(std::string::npos, exported.err.find(path("text.ppm") + "' is not")) << exported.err;
    EXPECT_NE(std::string::npos, exported.err.find("1 of 4 file(s) failed")) << exported.err;
    std::vector<std::string> written = folderEntries(out);
    // Sorted because the folder's listing order isn't relied on. "a b.qdx" comes before "a.qdx",
    // as a space sorts below a dot.
    std::sort(written.begin(), written.end());
    EXPECT_EQ((std::vector<std::string>{"a b.qdx", "a.qdx", "b.qdx"}), written) << jobs;
    // The options reach every file: --depth 32 gives alpha.
    EXPECT_NE(std::string::npos, runTool("header " + out + "/b.qdx").out.find("RGB with alpha")) << jobs;

    // Here the job count is attached, as in -j3, while the export above gives it as a separate
    // argument; both spellings must work.
    ToolRun imported = runTool("import " + out + "/a.qdx \"" + out + "/a b.qdx\" " + out + "/b.qdx -o " + back +
                               " --format ppm -j" + jobs);
    EXPECT_EQ(0, imported.status) << jobs << ": " << imported.err;
    // Byte equality also shows that the alpha added by --depth 32 leaves the colours unchanged on
    // the way back to PPM.
    EXPECT_EQ(fileBytes(path("a.ppm")), fileBytes(back + "/a.ppm")) << jobs;
    EXPECT_EQ(fileBytes(path("a.ppm")), fileBytes(back + "/a b.ppm")) << jobs;
    EXPECT_EQ(fileBytes(path("b.ppm")), fileBytes(back + "/b.ppm")) << jobs;
  }
}

// Each command must be turned down as a whole with status 2, before the output folder is even
// created. In the first case a.ppm and sub/a.ppm differ only in their folder, so both would become
// out/a.qdx. The last case gives three names without -o, which fits neither form of the command.
TEST_F(BatchTest, ABatchThatCannotBeDoneWritesNothing) {
  fs::create_directories(path("sub"));
  fs::copy_file(path("a.ppm"), path("sub/a.ppm"));
  struct Case {
    std::string arguments, phrase;
  } cases[] = {
      {"export " + path("a.ppm") + " " + path("sub/a.ppm") + " -o " + path("out"), "would both be written to"},
      {"export " + path("a.ppm") + " - -o " + path("out"), "can't be one of many inputs"},
      {"export " + path("a.ppm") + " -o " + path("out") + " -j 0", "--jobs takes"},
      {"import " + path("a.qdx") + " -o " + path("out") + " --format gif", "--format takes"},
      {"export " + path("a.ppm") + " " + path("b.ppm") + " " + path("x.qdx"), "expects IN OUT.qdx, or IN... -o DIR"},
  };
  for (const Case& c : cases) {
    ToolRun run = runTool(c.arguments);
    EXPECT_EQ(2, run.status) << c.arguments;
    EXPECT_NE(std::string::npos, run.err.find(c.phrase)) << c.arguments << ": " << run.err;
    EXPECT_FALSE(fileExists(path("out"))) << c.arguments;
  }
}

}  // namespace
