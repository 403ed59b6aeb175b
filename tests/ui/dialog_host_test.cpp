// The options dialog for real: the plug-in's ExportAgent runs it over a window
// of this program on a virtual 1024 x 768 screen, and a second thread plays the
// user: it finds "QDX Options", reads what it shows, clicks a radio button
// (BM_CLICK) and leaves by OK (BM_CLICK), Cancel (BM_CLICK), the Escape key
// (a key press through the system's input queue) or the close box
// (WM_SYSCOMMAND SC_CLOSE).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "abi/export_agent.h"
#include "abi/ids.h"
#include "refhost/refhost.h"
#include "ui/options_ids.h"
#include "host/dictionary.h"

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

enum class Leave { Ok, Cancel, Escape, CloseBox };

// What the user does.
struct Play {
  int radio = 0;  // the radio button to click first, or 0
  Leave leave = Leave::Cancel;
  bool screenshot = false;
};

// What the user saw.
struct Seen {
  bool found = false;
  bool checked24 = false;
  bool checked32 = false;
  RECT rect = {};
  HWND owner = nullptr;
  bool ownerEnabled = true;
  bool foreground = false;
  bool stuck = false;  // still open after the way out was taken
};

HWND waitForDialog() {
  for (int tries = 0; tries < 1000; tries++) {
    HWND dialog = FindWindowA(nullptr, "QDX Options");
    DWORD process = 0;
    if (dialog) GetWindowThreadProcessId(dialog, &process);
    if (dialog && process == GetCurrentProcessId() && IsWindowVisible(dialog)) return dialog;
    Sleep(10);
  }
  return nullptr;
}

bool isChecked(HWND dialog, int id) {
  return SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The test's wrapper script takes the picture: it is asked by a file of the
// name in QDX_SCREENSHOT_REQUEST and answers by removing it.
void askForScreenshot(HWND dialog) {
  const char* request = std::getenv("QDX_SCREENSHOT_REQUEST");
  if (!request || !*request) return;
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  GdiFlush();
  FILE* file = std::fopen(request, "w");
  if (!file) return;
  std::fclose(file);
  for (int tries = 0; tries < 2000; tries++) {
    if (GetFileAttributesA(request) == INVALID_FILE_ATTRIBUTES) return;
    Sleep(10);
  }
}

void playUser(const Play& play, HWND ownerWindow, Seen* seen) {
  HWND dialog = waitForDialog();
  if (!dialog) return;
  seen->found = true;
  seen->checked24 = isChecked(dialog, QDX_RADIO_24_BIT);
  seen->checked32 = isChecked(dialog, QDX_RADIO_32_BIT);
  GetWindowRect(dialog, &seen->rect);
  seen->owner = GetWindow(dialog, GW_OWNER);
  seen->ownerEnabled = IsWindowEnabled(ownerWindow);
  seen->foreground = GetForegroundWindow() == dialog;
  if (play.screenshot) askForScreenshot(dialog);
  if (play.radio) SendMessageA(GetDlgItem(dialog, play.radio), BM_CLICK, 0, 0);
  switch (play.leave) {
    case Leave::Ok:
      SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
      break;
    case Leave::Cancel:
      SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
      break;
    case Leave::Escape:
      keybd_event(VK_ESCAPE, 0, 0, 0);
      keybd_event(VK_ESCAPE, 0, KEYEVENTF_KEYUP, 0);
      break;
    case Leave::CloseBox:
      PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
  }
  // A way out that did not work fails the test instead of hanging it.
  for (int tries = 0; tries < 500 && IsWindow(dialog); tries++) Sleep(10);
  if (IsWindow(dialog)) {
    seen->stuck = true;
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  }
}

class DialogHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load(refhost::defaultPluginPath(), &error)) << error;
    instance = host.newInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(host.create(instance, kExportAgentId, &agent), kOk);
    // Away from the screen's centre, so a dialog centred on it would show.
    window = CreateWindowExA(0, "STATIC", "qdx dialog host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 240, 120,
                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
  }

  void TearDown() override {
    if (window) DestroyWindow(window);
    if (agent) release(agent);
    if (instance) host.releaseInstance(instance);
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }

  // One run of ExportAgent::showOptions into an empty place, with the user played.
  Result show(int32_t exportWithAlpha, const Play& play, Seen* seen, HostDictionary** place) {
    instance->exportWithAlpha = exportWithAlpha;
    host.pushCount = host.popCount = 0;
    std::thread user(playUser, play, window, seen);
    Result result = agent->table->showOptions(agent, window, place);
    user.join();
    EXPECT_FALSE(seen->stuck);
    return result;
  }

  void expectCentred(const Seen& seen) {
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), kScreenWidth);
    ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), kScreenHeight);
    int w = seen.rect.right - seen.rect.left, h = seen.rect.bottom - seen.rect.top;
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_EQ(seen.rect.left, (kScreenWidth - w) / 2);
    EXPECT_EQ(seen.rect.top, (kScreenHeight - h) / 2);
  }

  refhost::Host host;
  ComponentInstance* instance = nullptr;
  ExportAgent* agent = nullptr;
  HWND window = nullptr;
};

TEST_F(DialogHost, OpensOverTheHostWindowWithTheChoiceCheckedAndCentred) {
  const struct {
    int32_t exportWithAlpha;
    bool alpha;
  } cases[] = {{1, true}, {0, false}, {-1, false}};
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exportWithAlpha);
    Play play;
    play.screenshot = first;
    first = false;
    Seen seen;
    HostDictionary* place = nullptr;
    EXPECT_EQ(show(c.exportWithAlpha, play, &seen, &place), kErrCancelled);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.checked32, c.alpha);
    EXPECT_EQ(seen.checked24, !c.alpha);
    EXPECT_EQ(seen.owner, window);
    EXPECT_FALSE(seen.ownerEnabled) << "modal over the host's window";
    EXPECT_TRUE(seen.foreground) << "the keyboard goes to it";
    expectCentred(seen);
    EXPECT_TRUE(IsWindowEnabled(window));
    EXPECT_EQ(FindWindowA(nullptr, "QDX Options"), nullptr) << "gone once showOptions returns";
    ASSERT_NE(place, nullptr);
    release(place);
  }
}

TEST_F(DialogHost, OkStoresTheChoiceInTheDictionaryAndTheInstance) {
  const struct {
    int32_t exportWithAlpha;
    int radio;
    int32_t bitsPerPixel;
  } cases[] = {
      {0, QDX_RADIO_32_BIT, 32},
      {1, QDX_RADIO_24_BIT, 24},
      {1, 0, 32},
      {-1, 0, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exportWithAlpha << " " << c.radio);
    Play play;
    play.radio = c.radio;
    play.leave = Leave::Ok;
    Seen seen;
    HostDictionary* place = nullptr;
    EXPECT_EQ(show(c.exportWithAlpha, play, &seen, &place), kOk);
    ASSERT_TRUE(seen.found);
    ASSERT_NE(place, nullptr);
    int32_t stored = 0;
    EXPECT_TRUE(host.dictionaryInt(place, kBitsPerPixelKey, &stored));
    EXPECT_EQ(stored, c.bitsPerPixel);
    EXPECT_EQ(instance->exportWithAlpha, c.bitsPerPixel == 32 ? 1 : 0);
    EXPECT_EQ(host.pushCount, 1);
    EXPECT_EQ(host.popCount, 1);
    release(place);
  }
}

TEST_F(DialogHost, LeavingOtherThanByOkChangesNothing) {
  const struct {
    const char* name;
    Leave leave;
  } cases[] = {{"Cancel", Leave::Cancel}, {"Escape", Leave::Escape}, {"close box", Leave::CloseBox}};
  for (const auto& c : cases) {
    for (int32_t exportWithAlpha : {0, 1, -1}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << exportWithAlpha);
      Play play;
      play.radio = exportWithAlpha == 1 ? QDX_RADIO_24_BIT : QDX_RADIO_32_BIT;  // the other one
      play.leave = c.leave;
      Seen seen;
      HostDictionary* place = nullptr;
      EXPECT_EQ(show(exportWithAlpha, play, &seen, &place), kErrCancelled);
      ASSERT_TRUE(seen.found);
      EXPECT_EQ(instance->exportWithAlpha, exportWithAlpha);
      ASSERT_NE(place, nullptr);
      EXPECT_FALSE(host.dictionaryHas(place, kBitsPerPixelKey));
      EXPECT_EQ(host.pushCount, 1);
      EXPECT_EQ(host.popCount, 1);
      release(place);
    }
  }
}

// The host makes current a module without the template: this program.
TEST_F(DialogHost, ADialogThatCannotBeCreatedIsCancelledAndTheResourcesPopped) {
  host.resourceHandle = GetModuleHandleA(nullptr);
  for (int32_t exportWithAlpha : {0, 1}) {
    instance->exportWithAlpha = exportWithAlpha;
    host.pushCount = host.popCount = 0;
    HostDictionary* place = nullptr;
    // Should a dialog appear after all, it is seen and closed.
    std::atomic<bool> returned = false, appeared = false;
    std::thread watcher([&] {
      while (!returned) {
        if (HWND dialog = FindWindowA(nullptr, "QDX Options")) {
          appeared = true;
          PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        }
        Sleep(10);
      }
    });
    EXPECT_EQ(agent->table->showOptions(agent, window, &place), kErrCancelled);
    returned = true;
    watcher.join();
    EXPECT_FALSE(appeared);
    EXPECT_EQ(instance->exportWithAlpha, exportWithAlpha);
    EXPECT_EQ(host.pushCount, 1);
    EXPECT_EQ(host.popCount, 1);
    ASSERT_NE(place, nullptr);
    EXPECT_FALSE(host.dictionaryHas(place, kBitsPerPixelKey));
    release(place);
  }
}

}  // namespace
