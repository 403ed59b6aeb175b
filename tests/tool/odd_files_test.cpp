// The table of odd and hostile files, read by every reader: the plug-in's
// import (through the reference host), `check`'s walk, `info`, the import's
// own checks and a served tile. Every reader must agree on each file: a file
// the plug-in imports is read by all, one it refuses is refused by all, for
// the same kind of reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/import_harness.h"
#include "tool/odd_files.h"
#include "qdx/acceptance.h"
#include "tool/qdxfile/import_check.h"
#include "tool/qdxfile/tile_reader.h"
#include "tool/qdxfile/walk.h"
#include "tool_runner.h"

namespace {

class OddFilesTest : public PluginImportTest {};

TEST_F(OddFilesTest, EveryReaderAgrees) {
  std::string folder = testFolder();
  for (const OddFile& file : oddFiles()) {
    SCOPED_TRACE(file.name);
    std::string path = folder + "/" + file.name + ".qdx";
    writeBytes(path, file.bytes);

    // The plug-in, asked for level 0 as RGB, the one layout every RGB file offers.
    refhost::ReceptorChoice choice;
    choice.pixelType = kPixelRgb;
    ImportRun imported = run(file.bytes, choice);
    Result expected = file.verdict == Verdict::BadFormat ? kErrBadFormat
                      : file.verdict == Verdict::Truncated ? kErrOutOfMemory
                                                           : kOk;
    EXPECT_EQ(imported.result, expected);

    // A served tile, with the message every tool reader gives.
    QdxTileReader reader;
    std::string tileError;
    std::vector<uint8_t> planes;
    bool served = reader.open(path, &tileError);
    if (served) {
      planes.resize(size_t(reader.planeCount()) * kPlaneBytes);
      served = reader.readTile(0, 0, 0, planes.data(), &tileError);
    }
    EXPECT_EQ(served, readByAll(file.verdict)) << tileError;
    if (!served) {
      EXPECT_NE(tileError.find(file.reason), std::string::npos) << tileError;
    }
    if (served && imported.result == kOk) {
      ASSERT_EQ(imported.received->pixels.size(), 3u);
      for (int p = 0; p < 3; ++p) EXPECT_EQ(imported.received->pixels[p], planes[size_t(p) * kPlaneBytes]) << p;
    }

    // The import's own checks, before the plug-in is asked: the same message.
    QdxFile qdx;
    std::string importError;
    bool checked = openQdxFile(path, &qdx, &importError) && checkLevelRecords(qdx, 0, Layout::Rgb, &importError);
    bool wholeLevel = checked && !findLevelFault(qdx, 0, Layout::Rgb, &importError);
    EXPECT_EQ(wholeLevel, readByAll(file.verdict)) << importError;
    if (!served) {
      EXPECT_EQ(importError, tileError);
    }

    // check's walk: errors where the readers refuse, warnings where they read what the writer never writes.
    FileWalk walk;
    std::string walkError;
    ASSERT_TRUE(walkQdxFile(path, &walk, &walkError)) << walkError;
    int64_t errors = walk.problemCount - walk.warningCount;
    EXPECT_EQ(errors == 0, readByAll(file.verdict));
    if (readByAll(file.verdict)) {
      EXPECT_EQ(walk.warningCount != 0, file.verdict == Verdict::Warned);
    }
    if (file.verdict != Verdict::Read) {
      ASSERT_FALSE(walk.problems.empty());
      bool named = false;
      for (const FileProblem& problem : walk.problems) named |= problem.text.find(file.reason) != std::string::npos;
      EXPECT_TRUE(named) << walk.problems[0].text;
    }
    // info refuses exactly the files whose header the readers refuse, with their words.
    bool headerRefused = !walk.refused.empty();
    EXPECT_EQ(headerRefused, !openQdxFile(path, &qdx, &importError));
    if (headerRefused) {
      EXPECT_EQ(walk.refused, importError);
    }
  }
}

// The command line says the same: check's exit status, --strict for warnings,
// info's refusal, and import's message.
TEST(OddFilesCommandTest, CommandsAgree) {
  std::string folder = testFolder();
  for (const OddFile& file : oddFiles()) {
    SCOPED_TRACE(file.name);
    std::string path = folder + "/" + file.name + ".qdx";
    writeBytes(path, file.bytes);
    bool read = readByAll(file.verdict);
    EXPECT_EQ(runTool("check " + path).status, read ? 0 : 1);
    EXPECT_EQ(runTool("check --strict " + path).status, file.verdict == Verdict::Read ? 0 : 1);
    ToolRun imported = runTool("import " + path + " " + folder + "/out.ppm");
    EXPECT_EQ(imported.status, read ? 0 : 1) << imported.err;
    if (!read) {
      EXPECT_NE(imported.err.find(file.reason), std::string::npos) << imported.err;
    }
  }
}

}  // namespace
