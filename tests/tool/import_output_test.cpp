// What `qdx import` and `qdx levels` write: targets named in any case,
// JPEG, standard output, a bounded contact sheet, and the messages for QDX
// files that are empty, short or truncated.
#include <gtest/gtest.h>

#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "image_fixtures.h"
#include "tool/formats/image_writer.h"
#include "tool/sys/progress.h"
#include "image_writing.h"
#include "tool_runner.h"

namespace {

std::string headerOf(const std::vector<uint8_t>& bytes, size_t count) {
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

TEST(ImportOutputTest, UpperCaseExtensionsWriteTheFormatTheyName) {
  std::string folder = testFolder();
  std::string qdx = exportSample(folder, 40, 30, Layout::Rgba);
  struct Case {
    const char* name;
    const char* header;  // the file's first bytes
    bool needsLibraries;
  } cases[] = {{"out.Pam", "P7\nWIDTH 40\nHEIGHT 30\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n", false},
               {"OUT.PPM", "P6\n40 30\n255\n", false},
               {"out.PNG", "\x89PNG", true},
               {"out.TIF", "II*", true},
               {"out.JPG", "\xFF\xD8\xFF", true}};
  for (const Case& c : cases) {
    if (c.needsLibraries && !outputFormatAvailable(OutputFormat::Png)) continue;
    ToolRun run = runTool("import " + qdx + " " + folder + "/" + c.name);
    ASSERT_EQ(0, run.status) << c.name << ": " << run.err;
    std::string header = c.header;
    EXPECT_EQ(header, headerOf(fileBytes(folder + "/" + c.name), header.size())) << c.name;
  }
}

TEST(ImportOutputTest, StandardOutputTakesTheSameBytesAsAFile) {
  std::string folder = testFolder();
  std::string qdx = exportSample(folder, 70, 50, Layout::Rgb);
  struct Case {
    const char* options;
    const char* file;
  } cases[] = {{"", "/out.pnm"}, {" --format PAM", "/out.pam"}, {" --format png", "/out.png"}};
  for (const Case& c : cases) {
    if (std::string(c.file) == "/out.png" && !outputFormatAvailable(OutputFormat::Png)) continue;
    ToolRun piped = runTool("import " + qdx + " -" + c.options);
    ASSERT_EQ(0, piped.status) << c.options << ": " << piped.err;
    ASSERT_EQ(0, runTool("import " + qdx + " " + folder + c.file).status);
    std::vector<uint8_t> file = fileBytes(folder + c.file);
    EXPECT_EQ(std::string(file.begin(), file.end()), piped.out) << c.options;
  }
  if (outputFormatAvailable(OutputFormat::Tiff)) {
    ToolRun tiff = runTool("import " + qdx + " - --format tif");
    EXPECT_EQ(1, tiff.status);
    EXPECT_NE(std::string::npos, tiff.err.find("TIFF can't go to standard output")) << tiff.err;
    EXPECT_EQ("", tiff.out);
  }
}

#if defined(_WIN32)
// NUL is a character device, which _isatty takes for a terminal: standard
// output sent there is none, so `import FILE - >NUL` writes the image.
TEST(ImportOutputTest, StandardOutputToNulIsNoTerminal) {
  HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, nul);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, nul);
  bool terminal = standardOutputIsTerminal();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(nul);
  EXPECT_FALSE(terminal);
}
#endif

TEST(ImportOutputTest, JpegOutputReadsBackCloseAndQualityIsChecked) {
  if (!outputFormatAvailable(OutputFormat::Jpeg)) GTEST_SKIP() << "this build writes PPM/PGM/PAM only";
  std::string folder = testFolder();
  std::string qdx = exportSample(folder, 64, 64, Layout::Rgb);
  ASSERT_EQ(0, runTool("import " + qdx + " " + folder + "/exact.ppm").status);
  ToolRun run = runTool("import " + qdx + " " + folder + "/out.jpg --quality 100");
  ASSERT_EQ(0, run.status) << run.err;
  Raster exact, back;
  std::string error;
  ASSERT_TRUE(readThroughReader(folder + "/exact.ppm", ReadOptions(), &exact, &error)) << error;
  ASSERT_TRUE(readThroughReader(folder + "/out.jpg", ReadOptions(), &back, &error)) << error;
  ASSERT_EQ(exact.pixels.size(), back.pixels.size());
  int64_t sum = 0;
  for (size_t i = 0; i < exact.pixels.size(); ++i) sum += std::abs(int(exact.pixels[i]) - int(back.pixels[i]));
  EXPECT_LT(double(sum) / double(exact.pixels.size()), 8.0);
  EXPECT_EQ(72, back.resolution) << "the export's default, kept";
  for (const char* bad : {"0", "101", "high"}) {
    ToolRun refused = runTool("import " + qdx + " " + folder + "/bad.jpg --quality " + bad);
    EXPECT_EQ(2, refused.status) << bad;
    EXPECT_NE(std::string::npos, refused.err.find("--quality takes a JPEG quality, 1 to 100")) << refused.err;
  }
  ToolRun notJpeg = runTool("import " + qdx + " " + folder + "/bad.png --quality 50");
  EXPECT_EQ(2, notJpeg.status);
  EXPECT_NE(std::string::npos, notJpeg.err.find("--quality is for JPEG and TIFF, not PNG")) << notJpeg.err;
  EXPECT_FALSE(fileExists(folder + "/bad.jpg"));
  EXPECT_FALSE(fileExists(folder + "/bad.png"));
}

// Cheap images whose sheets would be over 8192 wide or high at full size.
TEST(LevelsOutputTest, ContactSheetStaysWithin8192WhileLevelFilesAreWhole) {
  struct Case {
    int32_t width, height;
  } cases[] = {{9000, 130}, {130, 9000}};
  for (const Case& c : cases) {
    std::string folder = testFolder() + "/" + std::to_string(c.width) + "x" + std::to_string(c.height);
    std::filesystem::create_directories(folder);
    std::string qdx = exportSample(folder, c.width, c.height, Layout::Rgba);
    ToolRun run = runTool("levels " + qdx + " " + folder + "/levels");
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("shown 1:2 on the sheet")) << run.out;
    std::string extension = outputFormatAvailable(OutputFormat::Png) ? ".png" : ".pam";
    Raster sheet, level0;
    std::string error;
    ASSERT_TRUE(readThroughReader(folder + "/levels/contact-sheet" + extension, ReadOptions(), &sheet, &error)) << error;
    ASSERT_TRUE(readThroughReader(folder + "/levels/level-0" + extension, ReadOptions(), &level0, &error)) << error;
    EXPECT_LE(sheet.width, 8192);
    EXPECT_LE(sheet.height, 8192);
    EXPECT_EQ(c.width, level0.width);
    EXPECT_EQ(c.height, level0.height);
    EXPECT_EQ(8u, folderEntries(folder + "/levels").size()) << "seven levels and the sheet, no temporary file";
  }
}

// A portrait 40 x 300: level 6 is 0 x 4, which the plug-in refuses to deliver.
TEST(LevelsOutputTest, ALevelOfNoPixelsIsSkippedWithANote) {
  std::string folder = testFolder();
  std::string qdx = exportSample(folder, 40, 300, Layout::Rgb);
  ToolRun run = runTool("levels " + qdx + " " + folder + "/levels");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("level 6: 0x4, no pixels, skipped")) << run.out;
  EXPECT_EQ(7u, folderEntries(folder + "/levels").size()) << "levels 0 to 5 and the sheet";
  ToolRun one = runTool("import " + qdx + " " + folder + "/six.ppm --level 6");
  EXPECT_EQ(1, one.status);
  EXPECT_NE(std::string::npos, one.err.find("level 6 of '" + qdx + "' is 0x4 pixels, none to deliver")) << one.err;
  EXPECT_FALSE(fileExists(folder + "/six.ppm"));
}

void putInt32(std::vector<uint8_t>* bytes, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + size_t(i)] = static_cast<uint8_t>(uint32_t(value) >> (8 * i));
}

TEST(ShortFileTest, EachDamageIsNamedForWhatItIs) {
  std::string folder = testFolder();
  std::string good = exportSample(folder, 300, 200, Layout::Rgb);
  std::vector<uint8_t> bytes = fileBytes(good);
  auto cut = [&](const std::string& name, size_t size) {
    writeBytes(folder + "/" + name, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
  };
  writeBytes(folder + "/empty.qdx", {});
  cut("short.qdx", 100);
  // A header alone, claiming 46000 x 46000: its directory would take 691848 bytes.
  std::vector<uint8_t> claims(bytes.begin(), bytes.begin() + 528);
  putInt32(&claims, 22, 46000);
  putInt32(&claims, 26, 46000);
  writeBytes(folder + "/claims.qdx", claims);
  cut("level0-cut.qdx", 100000);             // 3 x 2 groups of 49155 bytes from 564
  cut("tail-cut.qdx", bytes.size() - 100);   // the last group, level 6's, ends early
  writeBytes(folder + "/picture.ppm.qdx", {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0});
  std::filesystem::create_directories(folder + "/folder.qdx");

  struct Case {
    const char* file;
    const char* options;
    const char* phrase;
  } cases[] = {
      {"empty.qdx", "", "'FOLDER/empty.qdx' is empty (0 bytes), not a QDX file"},
      {"short.qdx", "", "'FOLDER/short.qdx' is truncated: the file is 100 bytes long, shorter than the 512-byte header"},
      {"claims.qdx", "", "'FOLDER/claims.qdx' is truncated: the file ends inside the tile directory: the header's "
       "46000 x 46000 image has a tile directory of 172834 entries, which ends at 691848, but the file is 528 bytes long"},
      // The first record the plug-in would find cut: the third group of the first band.
      {"level0-cut.qdx", "", "'FOLDER/level0-cut.qdx' is truncated: the record of channel 0 of tile (column 2, row 0) "
       "of level 0 needs 16385 bytes, but the file ends after 1126"},
      {"tail-cut.qdx", " --level 6", "'FOLDER/tail-cut.qdx' is truncated: the record of channel 2 of tile (column 0, "
       "row 0) of level 6 needs 16385 bytes, but the file ends after 16285"},
      {"picture.ppm.qdx", "", "'FOLDER/picture.ppm.qdx' is not a QDX file: the signature is not"},
      {"folder.qdx", "", "'FOLDER/folder.qdx': it is a directory, not a file"},
  };
  for (const Case& c : cases) {
    ToolRun run = runTool(std::string("import ") + folder + "/" + c.file + " " + folder + "/out.pam" + c.options);
    EXPECT_EQ(1, run.status) << c.file;
    std::string phrase = c.phrase;
    for (size_t at; (at = phrase.find("FOLDER")) != std::string::npos;) phrase.replace(at, 6, folder);
    EXPECT_NE(std::string::npos, run.err.find(phrase)) << c.file << ": " << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("kErrOutOfMemory")) << c.file << ": " << run.err;
  }
  ToolRun levels = runTool("levels " + folder + "/claims.qdx " + folder + "/levels");
  EXPECT_EQ(1, levels.status);
  EXPECT_NE(std::string::npos, levels.err.find("which ends at 691848, but the file is 528 bytes long")) << levels.err;
  EXPECT_FALSE(fileExists(folder + "/out.pam"));
  EXPECT_FALSE(fileExists(folder + "/levels"));
  // Level 0 of the file cut in its tail is whole, and still comes out.
  ASSERT_EQ(0, runTool("import " + folder + "/tail-cut.qdx " + folder + "/out.pam").status);
  // Level 6's first record made run-length, its runs past the plane: the records' kinds and lengths
  // pass the check before the import, the plug-in refuses the runs once the target is begun. The
  // existing target stays, no temporary file beside it, and the runs are named.
  std::vector<uint8_t> runs = bytes;
  size_t lastEntry = 512 + 4 * 12;  // 3 x 2 tiles, 2 x 1, then one for each of levels 2 to 6: entry 12 is level 6's
  size_t group = size_t(runs[lastEntry]) | size_t(runs[lastEntry + 1]) << 8 | size_t(runs[lastEntry + 2]) << 16;
  std::vector<uint8_t> record = {1, 4, 1, 0, 0};  // kind 1, runCount 260
  for (int i = 0; i < 130; ++i) record.insert(record.end(), {0xFF, 0x00});  // 130 x 127 bytes: past 16384
  std::copy(record.begin(), record.end(), runs.begin() + static_cast<std::ptrdiff_t>(group));
  writeBytes(folder + "/tail-runs.qdx", runs);
  std::vector<uint8_t> before = fileBytes(folder + "/out.pam");
  size_t entries = folderEntries(folder).size();
  ToolRun bad = runTool("import " + folder + "/tail-runs.qdx " + folder + "/out.pam --level 6");
  EXPECT_EQ(1, bad.status);
  EXPECT_NE(std::string::npos, bad.err.find("is damaged: the record of channel 0 of tile (column 0, row 0) of level 6 "
                                            "has runs that make more than the plane's 16384 bytes"))
      << bad.err;
  EXPECT_TRUE(fileBytes(folder + "/out.pam") == before);
  EXPECT_EQ(entries, folderEntries(folder).size());
}

// The records of each band are judged while the bands before it are imported,
// and before the plug-in reads it: a record of the second band that the
// plug-in would read, but whose runs are over the work bound, stops the import
// with its reason, and nothing is written.
TEST(ShortFileTest, ARecordOverTheWorkBoundInALaterBandStopsTheImport) {
  std::string folder = testFolder();
  std::vector<uint8_t> bytes = fileBytes(exportSample(folder, 300, 200, Layout::Rgb));
  // Tile (0, 1) of level 0, entry 3, points at a group appended to the file:
  // 65537 bytes of no-op runs in channel 0, solid channels 1 and 2.
  putInt32(&bytes, 512 + 4 * 3, static_cast<int32_t>(bytes.size()));
  std::vector<uint8_t> group = {1, 0x01, 0x00, 0x01, 0x00};  // kind 1, runCount 65537
  group.resize(group.size() + 65537, 0x00);
  group.insert(group.end(), {2, 0x20, 2, 0x30});
  bytes.insert(bytes.end(), group.begin(), group.end());
  writeBytes(folder + "/late.qdx", bytes);
  ToolRun run = runTool("import " + folder + "/late.qdx " + folder + "/out.ppm");
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("tile (column 0, row 1) of level 0")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("65537 bytes of run data")) << run.err;
  EXPECT_FALSE(fileExists(folder + "/out.ppm"));
}

}  // namespace

namespace {

TEST(ImportOutputTest, AGreyTargetOfAColourFileTakesRec601Luma) {
  std::string folder = testFolder();
  Raster source = sampleRaster(40, 30, Layout::Rgba);
  std::string qdx = exportSample(folder, 40, 30, Layout::Rgba);
  struct Case {
    const char* target;
    const char* options;
    Layout layout;
  } cases[] = {{"grey.pgm", "", Layout::Grey},
               {"grey.pam", "--as grey", Layout::Grey},
               {"grey-alpha.pam", "--as grey-alpha", Layout::GreyAlpha}};
  for (const Case& c : cases) {
    std::string out = folder + "/" + c.target, error;
    ToolRun run = runTool("import " + qdx + " " + out + " " + c.options);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("made grey by Rec. 601 luma")) << run.err;
    Raster back;
    ASSERT_TRUE(readThroughReader(out, ReadOptions(), &back, &error)) << error;
    ASSERT_EQ(c.layout, back.layout) << c.target;
    int32_t step = layoutBytes(c.layout);
    for (int32_t y = 0; y < source.height; ++y) {
      for (int32_t x = 0; x < source.width; ++x) {
        const uint8_t* p = source.row(y) + size_t(x) * 4;
        int luma = (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000;
        const uint8_t* q = back.row(y) + size_t(x) * size_t(step);
        ASSERT_EQ(luma, q[0]) << c.target << " at " << x << "," << y;
        if (step == 2) {
          ASSERT_EQ(p[3], q[1]) << c.target << " alpha at " << x << "," << y;
        }
      }
    }
  }
  EXPECT_EQ(std::string::npos, runTool("import " + qdx + " " + folder + "/q.pgm --quiet").err.find("note"));
}

}  // namespace
