// What the tool writes never costs data: the target is never the source, only
// a .qdx name gets a QDX file unless forced, a file written over keeps its
// mode, a symbolic link is written through, and a signal leaves no temporary
// file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "image_writing.h"
#include "refhost/refhost.h"
#include "tool_runner.h"

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#endif

#if !defined(_WIN32)
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Gives each test a folder holding one small image, photo.ppm, and its bytes for comparison. Tests
// that count the folder's entries to find leftovers include that file in their totals.
class OutputSafetyTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = testFolder();
    std::string error;
    ASSERT_TRUE(writeThroughWriter(folder + "/photo.ppm", sampleRaster(40, 30, Layout::Rgb), &error)) << error;
    photo = fileBytes(folder + "/photo.ppm");
  }
  std::string folder;
  std::vector<uint8_t> photo;
};

// Exports the photo onto itself under several names. A hard link shares no path with the source,
// so comparing path text would miss it: the tool has to recognise the file itself.
TEST_F(OutputSafetyTest, TheSourceIsNeverTheTarget) {
  // The folder must exist, or the system could not resolve sub/../photo.ppm.
  fs::create_directories(folder + "/sub");
  std::vector<std::string> targets = {"photo.ppm", "sub/../photo.ppm", "./photo.ppm"};
  fs::create_hard_link(folder + "/photo.ppm", folder + "/hard.ppm");
  targets.push_back("hard.ppm");
#if !defined(_WIN32)
  fs::create_symlink("photo.ppm", folder + "/link.ppm");
  targets.push_back("link.ppm");
#endif
  // Counted once the links and the folder are in place, so that any later difference is something
  // the tool left behind.
  size_t entries = folderEntries(folder).size();
  for (const std::string& target : targets) {
    // --force lifts the rule on .qdx names. Without it the .ppm targets would be refused for their
    // name, with status 2, and the check under test would not be reached.
    ToolRun run = runTool("export " + folder + "/photo.ppm " + folder + "/" + target + " --force");
    EXPECT_EQ(1, run.status) << target;
    EXPECT_NE(std::string::npos, run.err.find("is the file being read")) << target << ": " << run.err;
    EXPECT_EQ(photo, fileBytes(folder + "/photo.ppm")) << target;
    EXPECT_EQ(entries, folderEntries(folder).size()) << target;
  }
}

// The ending is compared without regard to case, and only the last one counts: OUT.QDX is
// accepted, out.qdx.png is not. A refusal for the name is a usage error, status 2.
TEST_F(OutputSafetyTest, OnlyAQdxNameGetsAQdxFileUnlessForced) {
  struct Case {
    const char* target;
    const char* options;
    int status;
  } cases[] = {{"out.qdx", "", 0}, {"OUT.QDX", "", 0}, {"out.Qdx", "", 0},  {"out.png", "", 2},
               {"out", "", 2},     {"out.qdx.png", "", 2}, {"out.png", " --force", 0}};
  for (const Case& c : cases) {
    std::string target = folder + "/" + c.target;
    // The options follow the target directly, so the forced case carries its own leading space.
    ToolRun run = runTool("export " + folder + "/photo.ppm " + target + c.options);
    EXPECT_EQ(c.status, run.status) << c.target << c.options << ": " << run.err;
    EXPECT_EQ(c.status == 0, fileExists(target)) << c.target << c.options;
    if (c.status == 2) {
      EXPECT_NE(std::string::npos, run.err.find("does not end in .qdx")) << run.err;
    }
    // A file left by one case would upset the next ones, most of all where OUT.QDX and out.qdx are
    // the same name. Removing a file that does not exist is no error.
    fs::remove(target);
  }
}

// Even with --force, a target that is not a regular file is refused with status 1, and the message
// says what it is.
TEST_F(OutputSafetyTest, ADirectoryOrDeviceIsNoTarget) {
  fs::create_directories(folder + "/dir.qdx");
  std::vector<std::pair<std::string, std::string>> targets = {{folder + "/dir.qdx", "is a directory"}};
#if !defined(_WIN32)
  targets.push_back({"/dev/null", "not a regular file"});
#endif
  for (const auto& [target, phrase] : targets) {
    ToolRun run = runTool("export " + folder + "/photo.ppm " + target + " --force");
    EXPECT_EQ(1, run.status) << target;
    EXPECT_NE(std::string::npos, run.err.find(phrase)) << target << ": " << run.err;
  }
  // photo.ppm and dir.qdx: no temporary was left beside the directory.
  EXPECT_EQ(2u, folderEntries(folder).size());
#if !defined(_WIN32)
  // Run as root, a tool that renamed its result over /dev/null would turn the device into a plain
  // file, so check that it is still a character device.
  struct stat status;
  ASSERT_EQ(0, stat("/dev/null", &status));
  EXPECT_TRUE(S_ISCHR(status.st_mode));
#endif
}

#if !defined(_WIN32)
// The permission bits with set-user, set-group and sticky, without the file type. A file that
// cannot be examined gives 0, which matches no mode expected here.
mode_t modeOf(const std::string& path) {
  struct stat status = {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// A target replaced by a new file would take the new file's mode, so the tool has to carry the old
// one over. 0755 shows this best, since a newly created data file does not normally get execute
// bits.
TEST_F(OutputSafetyTest, WritingOverAFileKeepsItsMode) {
  std::string target = folder + "/out.qdx";
  ASSERT_EQ(0, runTool("export " + folder + "/photo.ppm " + target).status);
  for (mode_t mode : {0600, 0640, 0755}) {
    ASSERT_EQ(0, chmod(target.c_str(), mode));
    ToolRun run = runTool("export " + folder + "/photo.ppm " + target);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(mode, modeOf(target));
  }
}

// One link leads to a file that exists and one to a name not there yet. In both cases the export
// must land in real/ and the link must stay a link, where a plain rename onto the link's name
// would replace it.
TEST_F(OutputSafetyTest, ASymbolicLinkIsWrittenThrough) {
  fs::create_directories(folder + "/real");
  ASSERT_EQ(0, runTool("export " + folder + "/photo.ppm " + folder + "/real/kept.qdx").status);
  // An unusual mode, so that finding it again at the end cannot be the work of the default one.
  ASSERT_EQ(0, chmod((folder + "/real/kept.qdx").c_str(), 0604));
  std::vector<uint8_t> before = fileBytes(folder + "/real/kept.qdx");
  // A relative link is resolved from the folder it lies in, not from the test's working directory.
  fs::create_symlink("real/kept.qdx", folder + "/existing.qdx");
  fs::create_symlink("real/new.qdx", folder + "/dangling.qdx");
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/other.ppm", sampleRaster(50, 20, Layout::Rgb), &error)) << error;

  for (const char* link : {"existing.qdx", "dangling.qdx"}) {
    ToolRun run = runTool("export " + folder + "/other.ppm " + folder + "/" + link);
    EXPECT_EQ(0, run.status) << link << ": " << run.err;
    EXPECT_TRUE(fs::is_symlink(folder + "/" + link)) << link;
  }
  EXPECT_NE(before, fileBytes(folder + "/real/kept.qdx"));
  // Both were exported from the same image, so the file made through the dangling link must match
  // the one written over.
  EXPECT_EQ(fileBytes(folder + "/real/new.qdx"), fileBytes(folder + "/real/kept.qdx"));
  EXPECT_EQ(0604u, modeOf(folder + "/real/kept.qdx"));
  EXPECT_EQ(5u, folderEntries(folder).size());  // photo, other, real, and the two links
  EXPECT_EQ(2u, folderEntries(folder + "/real").size());
}

// A folder on a file system of 256 KiB: room for a 1 x 1 file, not for a 300 x 300 one.
TEST_F(OutputSafetyTest, AFullDiskLeavesTheTargetAsItWas) {
  // A writable array, because mkdtemp puts the chosen name in place of the X's.
  char pattern[] = "/tmp/qdx-full-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string disk = pattern;
  // Mounting takes privileges that many test machines do not give. The test is then skipped, after
  // its folder is removed.
  if (std::system(("mount -t tmpfs -o size=256k tmpfs " + disk + " 2>/dev/null").c_str()) != 0) {
    fs::remove(disk);
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/tiny.ppm", sampleRaster(1, 1, Layout::Rgb), &error)) << error;
  ASSERT_TRUE(writeThroughWriter(folder + "/large.ppm", sampleRaster(300, 300, Layout::Rgb), &error)) << error;
  ToolRun first = runTool("export " + folder + "/tiny.ppm " + disk + "/out.qdx");
  ToolRun second = runTool("export " + folder + "/large.ppm " + disk + "/out.qdx");
  // Everything to be checked is read before the unmount, which discards the file system. The
  // assertions wait until after it, because a failed ASSERT returns at once and would leave the
  // disk mounted.
  std::vector<uint8_t> left = fileBytes(disk + "/out.qdx");
  std::vector<std::string> names = folderEntries(disk);
  std::system(("umount " + disk).c_str());
  fs::remove(disk);
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_EQ(1, second.status);
  EXPECT_NE(std::string::npos, second.err.find(disk + "/out.qdx")) << second.err;
  EXPECT_NE(std::string::npos, second.err.find("No space left on device")) << second.err;
  EXPECT_EQ(std::string::npos, second.err.find("/proc/self/fd")) << second.err;  // the target is named, not its temporary
  // The size of the first export: 512 bytes of header, a 4-byte entry and three planes of 1 +
  // 16384 bytes. The failed second export has not changed it.
  EXPECT_EQ(49671u, left.size());
  EXPECT_EQ(std::vector<std::string>{"out.qdx"}, names);
}

// The tool, started on its own, so that the test can signal it mid-export.
pid_t startTool(const std::vector<std::string>& arguments) {
  // Returns the child's process id, or -1 when the fork fails, so callers check that it is above
  // 0. The caller also has to wait for the child.
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv = {const_cast<char*>("./qdx")};
    // execv takes pointers to non-const characters but does not write through them. The strings
    // belong to the caller and outlive the call.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("./qdx", argv.data());
    // Reached only when execv fails. _exit ends the child without running the test program's exit
    // handlers or flushing its copied buffers a second time.
    _exit(127);
  }
  return child;
}

// Looks for the mark that a named temporary carries. An unnamed one does not show in a folder
// listing, so writesInto looks at open files instead.
bool holdsTemporaryFile(const std::string& folder) {
  for (const std::string& name : folderEntries(folder)) {
    if (name.find(".partial-") != std::string::npos) return true;
  }
  return false;
}

// Whether the process has a file open in `folder` other than `input`: the
// target it writes, which may have no name.
bool writesInto(pid_t process, const std::string& folder, const std::string& input) {
  // The closing slash keeps a folder such as out from matching out2. Links in /proc give real
  // paths while lexically_normal resolves no symbolic links, so the folder must not be reached
  // through one.
  std::string place = fs::absolute(folder).lexically_normal().string() + "/";
  std::error_code ignored;
  // If the process has gone, the error code is set and the loop has nothing to visit, so the
  // answer is false.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", ignored)) {
    std::string target = fs::read_symlink(entry.path(), ignored).string();
    // For an unnamed file Linux still shows a path inside its folder, so the prefix is enough to
    // find it. With an empty input no file is left out.
    if (target.compare(0, place.size(), place) == 0 && target != place + input) return true;
  }
  return false;
}

// Neither gone nor a zombie that no one has reaped yet.
bool running(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The line reads like 4711 (qdx) S 1, with the state two characters after the closing
  // parenthesis. The name may itself hold spaces and parentheses, hence the search from the end.
  size_t name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z';
}

// SIGKILL included: the target is written without a name until it is complete.
TEST_F(OutputSafetyTest, ASignalMidExportLeavesNoTemporaryFile) {
  std::string error;
  // 27 MB of pixels, so that the export lasts long enough to be caught while writing.
  ASSERT_TRUE(writeThroughWriter(folder + "/large.ppm", sampleRaster(3000, 3000, Layout::Rgb), &error)) << error;
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    pid_t tool = startTool({"export", folder + "/large.ppm", folder + "/large.qdx", "--quiet"});
    ASSERT_GT(tool, 0);
    int status = 0;
    bool exited = false;
    // Polls each millisecond until the tool has its target open. WNOHANG makes waitpid return at
    // once, and it also notices an export that ended first, which would otherwise keep this loop
    // going for good.
    while (!writesInto(tool, folder, "large.ppm") && !exited) {
      exited = waitpid(tool, &status, WNOHANG) == tool;
      usleep(1000);
    }
    // A child that has been waited for no longer owns its process id, so the test must stop before
    // it sends a signal there.
    ASSERT_FALSE(exited) << "the export ended before it could be interrupted";
    kill(tool, signal);
    ASSERT_EQ(tool, waitpid(tool, &status, 0));
    // The tool has to die of the signal itself. Catching it and leaving with an ordinary exit
    // status would hide the interruption from a shell or script.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
    EXPECT_FALSE(holdsTemporaryFile(folder)) << signal;
    EXPECT_FALSE(fileExists(folder + "/large.qdx")) << signal;
    EXPECT_EQ(2u, folderEntries(folder).size()) << signal;  // photo.ppm and large.ppm
  }
}

// The workers of a batch die with it: none goes on writing alone.
TEST_F(OutputSafetyTest, ASignalToABatchEndsItsWorkers) {
  std::string error;
  for (const char* name : {"a.ppm", "b.ppm"}) {
    ASSERT_TRUE(writeThroughWriter(folder + "/" + name, sampleRaster(3000, 3000, Layout::Rgb), &error)) << error;
  }
  pid_t batch = startTool({"export", folder + "/a.ppm", folder + "/b.ppm", "-o", folder + "/out", "-j", "2"});
  ASSERT_GT(batch, 0);
  std::vector<pid_t> workers;
  // Gives the workers about ten seconds, in steps of a millisecond, to open their targets.
  for (int wait = 0; wait < 10000 && workers.size() < 2; ++wait) {
    usleep(1000);
    // The list is built anew in each round, so a worker seen twice is not counted twice.
    workers.clear();
    // The kernel's list of the children that the batch's main thread started, whose thread id
    // equals the process id.
    std::ifstream children("/proc/" + std::to_string(batch) + "/task/" + std::to_string(batch) + "/children");
    for (pid_t child; children >> child;) {
      if (writesInto(child, folder + "/out", "")) workers.push_back(child);
    }
  }
  ASSERT_EQ(2u, workers.size()) << "the workers did not start writing";
  kill(batch, SIGTERM);
  int status = 0;
  ASSERT_EQ(batch, waitpid(batch, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The workers are the batch's children, not the test's, so waitpid cannot wait for them. Their
  // state is polled instead, and a zombie counts as ended.
  for (pid_t worker : workers) {
    int waited = 0;
    while (running(worker) && waited++ < 10000) usleep(1000);
    EXPECT_FALSE(running(worker)) << "worker " << worker << " goes on";
  }
  // Unnamed files disappear with the last process that holds them open, so nothing may remain
  // here.
  EXPECT_TRUE(folderEntries(folder + "/out").empty());
}

// 255 bytes, the most a name may have: written anew and over itself.
TEST_F(OutputSafetyTest, ATargetNameAsLongAsAllowedIsWritten) {
  // 251 + 4 = 255. A temporary named by adding to the target's own name would be too long for the
  // system. The second round repeats this with the target already there.
  std::string target = folder + "/" + std::string(251, 'n') + ".qdx";
  for (int round = 0; round < 2; ++round) {
    ToolRun run = runTool("export " + folder + "/photo.ppm " + target);
    EXPECT_EQ(0, run.status) << round << ": " << run.err;
  }
  EXPECT_TRUE(fileExists(target));
  EXPECT_EQ(2u, folderEntries(folder).size());
}

// Another user's files, in a folder that everyone may write: the tool runs
// as nobody (a copy of it and of the plug-in, where nobody can reach them).
class OtherUserTest : public OutputSafetyTest {
 protected:
  // Changing a file's owner and running the tool as another user both need root, so without it
  // these tests are skipped before anything is created in /tmp.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can write as another user";
    OutputSafetyTest::SetUp();
    char pattern[] = "/tmp/qdx-users-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    place = pattern;
    // mkdtemp makes the folder for its owner alone. Opened to all and without a sticky bit, it
    // lets nobody create, rename and remove entries here, even beside or over root's files.
    fs::permissions(place, fs::perms::all);
    fs::copy_file("qdx", place + "/qdx");
    fs::copy_file(refhost::defaultPluginPath(), place + "/plugin.so");
    fs::copy_file(folder + "/photo.ppm", place + "/photo.ppm");
  }
  void TearDown() override {
    // Empty when SetUp skipped or stopped before the folder was made.
    if (!place.empty()) fs::remove_all(place);
  }
  // Exports the photo over `target`, as nobody or as root.
  ToolRun exportOver(const std::string& target, bool asNobody) {
    // setpriv changes user and group to 65534 and drops the supplementary groups, through which
    // root's access could otherwise linger. The plug-in is named explicitly so that the copy in
    // this folder is loaded.
    return runTool("export " + place + "/photo.ppm " + place + "/" + target + " --plugin " + place + "/plugin.so",
                   asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "", place + "/qdx");
  }
  // Makes a target of three bytes, which no export would produce, so the tests can tell whether it
  // was written over. The one number serves as both user and group.
  void makeFile(const std::string& name, uid_t owner, mode_t mode) {
    writeBytes(place + "/" + name, {1, 2, 3});
    ASSERT_EQ(0, chown((place + "/" + name).c_str(), owner, owner));
    ASSERT_EQ(0, chmod((place + "/" + name).c_str(), mode));
  }
  // The word struct is needed because stat is also the name of the function called below.
  struct stat statusOf(const std::string& name) {
    struct stat status = {};
    stat((place + "/" + name).c_str(), &status);
    return status;
  }
  std::string place;
};

// The folder's mode would let nobody rename a new file over this one, so the refusal has to come
// from the tool heeding the file's own mode. Content and owner must both be untouched.
TEST_F(OtherUserTest, AFileTheUserMayNotWriteIsNotReplaced) {
  makeFile("roots.qdx", 0, 0644);
  ToolRun run = exportOver("roots.qdx", true);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("cannot write '" + place + "/roots.qdx': Permission denied")) << run.err;
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), fileBytes(place + "/roots.qdx"));
  EXPECT_EQ(0u, statusOf("roots.qdx").st_uid);
}

// Only a privileged process may give a file to another user. Root restores the owner and says
// nothing. Nobody cannot, so the export still succeeds but a note names the old and the new owner.
TEST_F(OtherUserTest, AFileWrittenOverKeepsItsOwnerWhereTheSystemAllows) {
  makeFile("nobodys.qdx", 65534, 0640);  // root may give it back to nobody
  ToolRun run = exportOver("nobodys.qdx", false);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(65534u, statusOf("nobodys.qdx").st_uid);
  EXPECT_EQ(65534u, statusOf("nobodys.qdx").st_gid);
  EXPECT_EQ(0640u, statusOf("nobodys.qdx").st_mode & 07777);
  EXPECT_EQ(std::string::npos, run.err.find("note")) << run.err;

  makeFile("shared.qdx", 0, 0666);  // nobody may write root's file, not give it to root
  run = exportOver("shared.qdx", true);
  EXPECT_EQ(0, run.status) << run.err;
  // The new owner shows that a new file took the old one's place.
  EXPECT_EQ(65534u, statusOf("shared.qdx").st_uid);
  EXPECT_NE(std::string::npos, run.err.find("'" + place + "/shared.qdx' now has owner 65534 and group 65534, where it "
                                                "had 0 and 0"))
      << run.err;
  EXPECT_GT(fileBytes(place + "/shared.qdx").size(), 3u);
}
#endif

#if defined(_WIN32)
// The processes that `parent` started, as the system lists them.
std::vector<DWORD> childrenOf(DWORD parent) {
  // The list is a snapshot and may miss a worker that starts a moment later, so callers ask
  // repeatedly. It is empty when no snapshot can be taken.
  std::vector<DWORD> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32 entry = {};
  // Process32First fails unless the structure's size is filled in first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent) children.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

bool stillRuns(DWORD process) {
  // SYNCHRONIZE is the one right that waiting needs. An ended process can still be opened while
  // someone holds a handle to it, so opening it proves nothing and the wait below decides.
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
  if (!handle) return false;
  // A process handle becomes signalled when the process ends, so a wait of zero that times out
  // means it still runs.
  bool runs = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
  CloseHandle(handle);
  return runs;
}

// Ended however it ends, TerminateProcess included, a batch ends its workers;
// what they leave behind, the next batch to those targets removes.
TEST_F(OutputSafetyTest, ABatchEndedEndsItsWorkers) {
  std::string error;
  for (const char* name : {"a.ppm", "b.ppm"}) {
    ASSERT_TRUE(writeThroughWriter(folder + "/" + name, sampleRaster(4000, 4000, Layout::Rgb), &error)) << error;
  }
  // Kept apart from the program's name, since the same arguments are given to runTool for the
  // second batch.
  std::string arguments = " export " + folder + "/a.ppm " + folder + "/b.ppm -o " + folder + "/out -j 2 --quiet";
  std::string line = "qdx.exe" + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION batch = {};
  // CreateProcess takes the command line as a writable buffer, hence the address of the string's
  // first character instead of c_str().
  ASSERT_TRUE(CreateProcessA("qdx.exe", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &batch));
  std::vector<DWORD> workers;
  for (int wait = 0; wait < 10000 && workers.size() < 2; ++wait) {
    Sleep(1);
    workers = childrenOf(batch.dwProcessId);
  }
  // The batch gets no chance to clean up, so the end of its workers cannot depend on code that it
  // runs on its way out.
  TerminateProcess(batch.hProcess, 1);
  // TerminateProcess returns before the process is gone. The handles are closed before the first
  // assertion that could leave the test.
  WaitForSingleObject(batch.hProcess, INFINITE);
  CloseHandle(batch.hThread);
  CloseHandle(batch.hProcess);
  ASSERT_EQ(2u, workers.size()) << "the workers did not start";
  for (DWORD worker : workers) {
    // The workers may end slightly after the batch, so each is given about ten seconds.
    for (int waited = 0; stillRuns(worker) && waited < 10000; ++waited) Sleep(1);
    EXPECT_FALSE(stillRuns(worker)) << "worker " << worker << " goes on";
  }
  // Targets the same names again, so the leftovers of the first batch must be gone and only the
  // two finished files remain.
  ToolRun again = runTool(arguments);
  EXPECT_EQ(0, again.status) << again.err;
  std::vector<std::string> written = folderEntries(folder + "/out");
  // A folder listing has no promised order.
  std::sort(written.begin(), written.end());
  EXPECT_EQ((std::vector<std::string>{"a.qdx", "b.qdx"}), written);
}

// Windows has no unnamed files: a temporary that a dead process left beside
// this target goes, one of a live process or of another target stays.
TEST_F(OutputSafetyTest, StaleTemporariesOfDeadProcessesAreRemoved) {
  // Process ids on Windows are in practice multiples of four, so this odd number belongs to no
  // running process.
  std::string dead = folder + "/.out.partial-999999.qdx";
  // The test's own process id, which is certain to be alive during the export.
  std::string live = folder + "/.out.partial-" + std::to_string(GetCurrentProcessId()) + ".qdx";
  // Its process is just as dead, but it belongs to the target other.qdx, which this export does
  // not touch.
  std::string other = folder + "/.other.partial-999999.qdx";
  for (const std::string& path : {dead, live, other}) writeBytes(path, {1});
  ToolRun run = runTool("export " + folder + "/photo.ppm " + folder + "/out.qdx");
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_FALSE(fileExists(dead));
  EXPECT_TRUE(fileExists(live));
  EXPECT_TRUE(fileExists(other));
}
#endif

}  // namespace
