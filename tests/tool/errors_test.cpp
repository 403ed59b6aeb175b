// What the tool says, and its exit status, when the work cannot be done; and
// that a failed export leaves an existing target as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "refhost/refhost.h"
#include "image_writing.h"
#include "tool_runner.h"

#if !defined(_WIN32)
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {

// Runs the tool on work it must refuse and looks at its exit status, its words on standard error
// and what is left on disk. A table of cases covers bad files and bad command lines, with expand
// putting the test's folder into both the arguments and the expected phrase. The failed export
// tests first make a good target.qdx and keep its bytes, then make a second export fail, and
// expectUntouched compares the bytes and counts the folder's entries. That good export must come
// first, or there would be nothing to preserve.
struct ErrorCase {
  const char* name;
  std::string arguments;  // FOLDER stands for the test's folder
  // 2 for a command line that cannot be understood, such as an unknown option or a missing
  // argument; 1 when the command is understood but the work fails.
  int status;
  std::string phrase;     // on standard error
};

std::string expand(std::string text, const std::string& folder) {
  // Each turn searches from the start again, so the folder's own path must not contain the word
  // FOLDER, or the loop would never end. Text without it, such as "convert a b", comes back
  // unchanged.
  for (size_t at; (at = text.find("FOLDER")) != std::string::npos;) text.replace(at, 6, folder);
  return text;
}

TEST(ErrorsTest, EachFailureNamesItsCauseAndFileAndExitsNonZero) {
  std::string folder = testFolder();
  std::string error;
  // 40x30 is chosen small: at level 6 both sides divided by 64 give 0, which the empty level case
  // needs.
  ASSERT_TRUE(writeThroughWriter(folder + "/rgb.ppm", sampleRaster(40, 30, Layout::Rgb), &error)) << error;
  ASSERT_EQ(0, runTool("export " + folder + "/rgb.ppm " + folder + "/rgb.qdx").status);
  // A PPM under a .qdx name: it opens, so the failure has to come from its signature.
  std::filesystem::copy_file(folder + "/rgb.ppm", folder + "/not.qdx");
  // The extension is right but the content is no image, so the refusal must come from reading the
  // bytes.
  writeBytes(folder + "/text.ppm", {'h', 'e', 'l', 'l', 'o'});

  const ErrorCase cases[] = {
      {"missing source", "export FOLDER/none.ppm FOLDER/x.qdx", 1, "cannot open 'FOLDER/none.ppm'"},
      {"source not an image", "export FOLDER/text.ppm FOLDER/x.qdx", 1, "'FOLDER/text.ppm' is not a PNG, JPEG"},
      {"missing QDX file", "import FOLDER/none.qdx FOLDER/x.ppm", 1, "cannot open 'FOLDER/none.qdx'"},
      {"not a QDX file", "import FOLDER/not.qdx FOLDER/x.ppm", 1,
       "'FOLDER/not.qdx' is not a QDX file: the signature is not \"PELK LARGE FORMAT\" and 0x1A"},
      {"type the file lacks", "import FOLDER/rgb.qdx FOLDER/x.pam --as cmyk", 1,
       "cannot import 'FOLDER/rgb.qdx': the file offers rgb, not cmyk"},
      {"type the target can't hold", "import FOLDER/rgb.qdx FOLDER/x.ppm --as rgba", 1, "cannot hold rgba pixels"},
      {"level past 6", "import FOLDER/rgb.qdx FOLDER/x.ppm --level 7", 1,
       "level 7 does not exist; the file has levels 0 to 6"},
      {"size of no pixels", "import FOLDER/rgb.qdx FOLDER/x.ppm --size 0x30", 1, "a size of 0 x 30 is not between 1 pixel"},
      {"empty level", "import FOLDER/rgb.qdx FOLDER/x.ppm --level 6", 1, "is 0x0 pixels, none to deliver"},
      {"info of a missing file", "info FOLDER/none.qdx", 1, "cannot open 'FOLDER/none.qdx'"},
      {"check of a missing file", "check FOLDER/none.qdx", 1, "cannot open 'FOLDER/none.qdx'"},
      {"unknown command", "convert a b", 2, "unknown command 'convert'"},
      {"missing argument", "import FOLDER/rgb.qdx", 2, "expects IN.qdx OUT, or IN.qdx... -o DIR"},
      {"bad depth", "export FOLDER/rgb.ppm FOLDER/x.qdx --depth 16", 2, "--depth takes 24 or 32"},
      {"unknown option", "info FOLDER/rgb.qdx --colour", 2, "unknown option '--colour'"},
      {"missing plug-in", "plugin --plugin FOLDER/none.so", 1, "cannot load the plug-in 'FOLDER/none.so'"},
  };
  for (const ErrorCase& c : cases) {
    ToolRun run = runTool(expand(c.arguments, folder));
    EXPECT_EQ(c.status, run.status) << c.name << ": " << run.err;
    // The phrase is searched for anywhere in the output, so other text around it may change
    // without failing the case.
    EXPECT_NE(std::string::npos, run.err.find(expand(c.phrase, folder))) << c.name << ": " << run.err;
  }
  // One look after the loop is enough, as nothing in the loop removes a file that a failing case
  // might have made.
  EXPECT_FALSE(fileExists(folder + "/x.qdx"));
  EXPECT_FALSE(fileExists(folder + "/x.ppm"));
}

TEST(ErrorsTest, HelpDocumentsEveryCommand) {
  ToolRun overall = runTool("--help");
  EXPECT_EQ(0, overall.status);
  for (const char* command : {"export", "import", "info", "check", "levels", "plugin"}) {
    // The two spaces look for the command as an indented entry, so a mention inside a sentence
    // does not readily pass.
    EXPECT_NE(std::string::npos, overall.out.find(std::string("  ") + command)) << command;
    ToolRun own = runTool(std::string(command) + " --help");
    EXPECT_EQ(0, own.status) << command;
    // Position 0 means the command's help must begin with its usage line.
    EXPECT_EQ(0u, own.out.find(std::string("Usage: qdx ") + command)) << own.out;
  }
}

// Byte for byte what was there, and nothing left beside it.
void expectUntouched(const std::string& folder, const std::vector<uint8_t>& before, size_t entries) {
  EXPECT_TRUE(fileBytes(folder + "/target.qdx") == before);
  // The count includes target.qdx itself, so a leftover temporary file shows as one too many.
  EXPECT_EQ(entries, folderEntries(folder).size());
}

TEST(FailedExportTest, BadInputLeavesTheTargetUntouched) {
  std::string folder = testFolder();
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/good.ppm", sampleRaster(20, 20, Layout::Rgb), &error)) << error;
  ASSERT_EQ(0, runTool("export " + folder + "/good.ppm " + folder + "/target.qdx").status);
  std::vector<uint8_t> before = fileBytes(folder + "/target.qdx");
  std::vector<uint8_t> truncated = fileBytes(folder + "/good.ppm");
  // The pixels take 20 * 20 * 3 = 1200 bytes after a short header, so half the file keeps a good
  // header and about half the rows. The export starts well and fails part way through.
  truncated.resize(truncated.size() / 2);
  writeBytes(folder + "/truncated.ppm", truncated);
  // The right signature, then a letter where the width should stand, so the header itself fails.
  writeBytes(folder + "/garbage.ppm", {'P', '6', '\n', 'x'});

  for (const char* input : {"truncated.ppm", "garbage.ppm", "absent.ppm"}) {
    ToolRun run = runTool("export " + folder + "/" + input + " " + folder + "/target.qdx");
    EXPECT_EQ(1, run.status) << input;
    // The four are good.ppm, target.qdx, truncated.ppm and garbage.ppm; absent.ppm is never made.
    expectUntouched(folder, before, 4);
  }
}

TEST(FailedExportTest, FailureInsideThePlugInLeavesTheTargetUntouched) {
  std::string folder = testFolder();
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/good.ppm", sampleRaster(20, 20, Layout::Rgb), &error)) << error;
  ASSERT_EQ(0, runTool("export " + folder + "/good.ppm " + folder + "/target.qdx").status);
  std::vector<uint8_t> before = fileBytes(folder + "/target.qdx");
  // A plug-in build that loads but is no plug-in: the export stops before any byte is written.
  std::filesystem::copy_file(folder + "/good.ppm", folder + "/fake-plugin");
  ToolRun run = runTool("export " + folder + "/good.ppm " + folder + "/target.qdx --plugin " + folder + "/fake-plugin");
  EXPECT_EQ(1, run.status);
  // The three are good.ppm, target.qdx and fake-plugin.
  expectUntouched(folder, before, 3);
}

#if !defined(_WIN32)
// Root writes into any folder, so as root the tool runs as nobody for this:
// a copy of it and of the plug-in, in a folder that nobody can reach
// wherever the build lies.
TEST(FailedExportTest, UnwritableFolderLeavesTheTargetUntouched) {
  bool root = geteuid() == 0;
  // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
  // X's.
  char pattern[] = "/tmp/qdx-unwritable-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string place = pattern, folder = place + "/folder";
  namespace fs = std::filesystem;
  // mkdtemp makes a folder only its owner can enter; another user must be able to pass through it
  // to run the copied tool and load the plug-in.
  fs::permissions(place, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(folder);
  // The relative path means that the test must run in the folder that holds the tool.
  fs::copy_file("qdx", place + "/qdx");
  fs::copy_file(refhost::defaultPluginPath(), place + "/plugin.so");
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/good.ppm", sampleRaster(20, 20, Layout::Rgb), &error)) << error;
  std::string exportArguments = "export " + folder + "/good.ppm " + folder + "/target.qdx --plugin " + place + "/plugin.so";
  // This run shows that the copied tool and plug-in work from here, and makes the target to
  // preserve. The same arguments are used again below.
  ASSERT_EQ(0, runTool(exportArguments, "", place + "/qdx").status);
  std::vector<uint8_t> before = fileBytes(folder + "/target.qdx");
  // Making, renaming or removing an entry needs write permission on the folder, whatever the
  // file's own permissions are. Reading good.ppm still works.
  fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  // Root's supplementary groups are cleared too, so that none of them gives access. Any other user
  // needs no prefix, as the owner's write permission is gone as well.
  ToolRun run = runTool(exportArguments, root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "",
                        place + "/qdx");
  // Given back before the checks, since remove_all could not empty the folder without it.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("cannot write '" + folder + "/target.qdx': Permission denied")) << run.err;
  // Only good.ppm and target.qdx count; the tool and the plug-in lie one folder up.
  expectUntouched(folder, before, 2);
  fs::remove_all(place);
}
#endif

}  // namespace
