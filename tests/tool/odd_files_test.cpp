// One table of odd and hostile files, read by every reader: the plug-in's
// import (through the reference host), `check`'s walk, `info`, the import's
// own checks and a served tile. Each file is a 1 x 1 image, so that level 0's
// one tile is all there is to read, and every reader must agree on it: a file
// the plug-in imports is read by all, one it refuses is refused by all, for
// the same kind of reason. The work bound is the one rule the plug-in goes
// without, and its file says so.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "import/import_harness.h"
#include "qdx/acceptance.h"
#include "qdx/little_endian.h"
#include "tool/qdxfile/import_check.h"
#include "tool/qdxfile/tile_reader.h"
#include "tool/qdxfile/walk.h"
#include "qdx_bytes.h"
#include "tool_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes soundFile() { return soundQdxFile(); }

// The sound file with `edit` made to it.
Bytes edited(const std::function<void(Bytes&)>& edit) {
  Bytes f = soundFile();
  edit(f);
  return f;
}

// The group replaced: the entry still says 516.
Bytes withGroup(const Bytes& group) {
  Bytes f = soundFile();
  f.resize(516);
  f.insert(f.end(), group.begin(), group.end());
  return f;
}

// The sound file cut to its first `size` bytes.
Bytes cut(size_t size) {
  Bytes f = soundFile();
  f.resize(size);
  return f;
}

Bytes runLength(int32_t runCount, const Bytes& runs) {
  Bytes record = {1, 0, 0, 0, 0};  // kind 1, runCount
  writeInt32(record.data() + 1, runCount);
  record.insert(record.end(), runs.begin(), runs.end());
  return record;
}

Bytes repeated(const Bytes& unit, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

enum class Verdict {
  Read,        // every reader reads it
  Warned,      // every reader reads it; check warns that the writer never writes it so
  BadFormat,   // every reader refuses it: the plug-in with kErrBadFormat
  Truncated,   // every reader refuses it: the plug-in with kErrOutOfMemory (a short read)
  OverBound,   // the plug-in reads it; the tool's readers refuse the work it would cost
};

struct OddFile {
  const char* name;
  Bytes bytes;
  Verdict verdict;
  const char* reason;  // a phrase of the tool's readers' message, or of check's warning
};

const Bytes kSolids = {2, 0x10, 2, 0x20, 2, 0x30};

std::vector<OddFile> oddFiles() {
  Bytes plane = concat({repeated({0xFF, 0x44}, 129), {0x81, 0x44}});  // 16384 bytes of 0x44
  return {
      {"sound", soundFile(), Verdict::Read, ""},
      {"other_signature", edited([](Bytes& f) { f[0] = 'Q'; }), Verdict::Warned, "the signature is not"},
      {"channel_mask_of_four", edited([](Bytes& f) { put32(&f, 58, 0xF); }), Verdict::Warned, "channel mask is 0xF"},
      {"negative_resolution", edited([](Bytes& f) { put32(&f, 34, -5000); }), Verdict::Warned, "resolution is -5000"},
      // 6 channels: RGB, alpha and one never read
      {"channels_beyond_alpha", concat({edited([](Bytes& f) { put32(&f, 38, 6), put32(&f, 58, 0x3F); }), kSolids, kSolids}),
       Verdict::Warned, "no reader reads the others"},
      {"runs_leave_the_plane_short", withGroup(concat({runLength(2, {0x85, 0x77}), {2, 0x20, 2, 0x30}})),
       Verdict::Warned, "make only 5 of the plane's 16384 bytes"},
      {"runs_fill_the_plane", withGroup(concat({runLength(260, plane), {2, 0x20, 2, 0x30}})), Verdict::Read, ""},
      {"version_101", edited([](Bytes& f) { put32(&f, 18, 101); }), Verdict::BadFormat, "version is 101, not 100"},
      {"colour_mode_3", edited([](Bytes& f) { put32(&f, 42, 3); }), Verdict::BadFormat, "colour mode is 3"},
      {"resolution_unit_2", edited([](Bytes& f) { put32(&f, 30, 2); }), Verdict::BadFormat, "resolution unit is 2"},
      {"two_channels_of_rgb", edited([](Bytes& f) { put32(&f, 38, 2), put32(&f, 58, 0x3); }), Verdict::BadFormat,
       "channel count is 2"},
      {"zero_width", edited([](Bytes& f) { put32(&f, 22, 0); }), Verdict::BadFormat, "width is 0"},
      {"header_alone", cut(512), Verdict::Truncated,
       "the file ends inside the tile directory"},
      {"entry_before_the_file", edited([](Bytes& f) { put32(&f, 512, -1); }), Verdict::BadFormat, "points at -1"},
      {"entry_past_the_end", edited([](Bytes& f) { put32(&f, 512, 9999); }), Verdict::Truncated, "points at 9999"},
      {"entry_into_the_header", edited([](Bytes& f) { put32(&f, 512, 0); }), Verdict::BadFormat, "has kind 80"},
      {"unknown_kind", edited([](Bytes& f) { f[518] = 7; }), Verdict::BadFormat, "has kind 7"},
      {"solid_without_its_value", cut(521), Verdict::Truncated,
       "needs 2 bytes, but the file ends after 1"},
      {"negative_run_count", withGroup(runLength(-3, {})), Verdict::BadFormat, "negative run count"},
      {"run_count_past_the_end", withGroup(runLength(1000, {0x81, 0})), Verdict::Truncated, "needs 1005 bytes"},
      {"runs_past_the_plane", withGroup(concat({runLength(262, concat({plane, {0x82, 1}})), {2, 0, 2, 0}})),
       Verdict::BadFormat, "more than the plane's 16384 bytes"},
      {"run_past_its_data", withGroup(concat({runLength(2, {0x05, 1}), {2, 0, 2, 0}})), Verdict::BadFormat,
       "needs 4 bytes beyond its run data"},
      // 65537 bytes of no-op runs: the plug-in reads them all for an empty plane
      {"run_data_past_the_bound", withGroup(concat({runLength(65537, Bytes(65537, 0x00)), {2, 0, 2, 0}})),
       Verdict::OverBound, "65537 bytes of run data"},
  };
}

bool readByAll(Verdict v) { return v == Verdict::Read || v == Verdict::Warned; }

// The file written where the readers that take paths find it.
std::string written(const std::string& folder, const OddFile& file) {
  std::string path = folder + "/" + file.name + ".qdx";
  writeBytes(path, file.bytes);
  return path;
}

class OddFilesTest : public PluginImportTest {};

TEST_F(OddFilesTest, EveryReaderAgrees) {
  std::string folder = testFolder();
  for (const OddFile& file : oddFiles()) {
    SCOPED_TRACE(file.name);
    std::string path = written(folder, file);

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
    std::string path = written(folder, file);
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
