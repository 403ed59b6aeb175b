// showExportOptions on the native build: the host's services for real, the
// dialog manager scripted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/export_agent.h"
#include "frame/module.h"
#include "plugin_test.h"
#include "ui/native_dialog_manager.h"
#include "ui/options_dialog.h"
#include "ui/options_dialog_proc.h"
#include "ui/options_ids.h"
#include "host/dictionary.h"

namespace {

using dialogdouble::click;
using dialogdouble::dialogManager;
using dialogdouble::send;

// An arbitrary non-null handle that names no real window. It is only compared with the owner the
// scripted manager recorded.
HWND const kOwner = reinterpret_cast<HWND>(0x1234);

class ShowExportOptions : public PluginTest {
 protected:
  // The scripted manager is shared by the tests, so each one starts from a reset. The radio group
  // is set after the reset.
  void SetUp() override {
    dialogdouble::resetDialogManager();
    dialogManager().radioGroup = {QDX_RADIO_24_BIT, QDX_RADIO_32_BIT};
    PluginTest::SetUp();
  }

  // Passes place on untouched, so a test can give no place, an empty one or one that already holds
  // a dictionary.
  Result show(HostDictionary** place) { return showExportOptions(instance, kOwner, place); }
};

TEST_F(ShowExportOptions, NoPlaceFailsBeforeAskingTheHost) {
  EXPECT_EQ(show(nullptr), kErrFailed);
  EXPECT_EQ(host.faults().count(refhost::HostOp::CreateService), 0);
  EXPECT_EQ(host.pushCount, 0);
  EXPECT_EQ(dialogManager().dialogsRun, 0);
}

TEST_F(ShowExportOptions, HostFailuresAreReturnedAndNoDialogRuns) {
  // The two host calls that come before the dialog. Clearing the faults first keeps the rule for
  // one call from reaching the pass for the next.
  for (refhost::HostOp op : {refhost::HostOp::CreateService, refhost::HostOp::FactoryCreate}) {
    host.faults().clear();
    host.faults().failNth(op, 1, kErrOutOfMemory);
    HostDictionary* place = nullptr;
    EXPECT_EQ(show(&place), kErrOutOfMemory) << refhost::opName(op);
    EXPECT_EQ(place, nullptr);
  }
  // The counts aren't reset between the passes, so zero here covers both failures: nothing was
  // pushed that would need a pop.
  EXPECT_EQ(host.pushCount, 0);
  EXPECT_EQ(host.popCount, 0);
  EXPECT_EQ(dialogManager().dialogsRun, 0);
}

// Every way out of the dialog, from every starting choice.
TEST_F(ShowExportOptions, TheWayOutDecidesTheOptions) {
  const WPARAM ok = IDOK, cancel = IDCANCEL;
  struct Case {
    const char* name;
    // 1 stands for 32 bits, 0 for 24, and -1 for a choice not yet made.
    int32_t exportWithAlpha;
    std::vector<dialogdouble::Step> steps;
    bool canCreate;
    Result result;
    int32_t exportWithAlphaAfter;
    int32_t bitsPerPixel;  // 0: nothing stored
  };
  // OK without a click turns -1 into 0 and stores 24. Cancel discards a click: starting at 1 and
  // clicking 24 leaves 1 and stores nothing. A dialog that can't be created ends like Cancel.
  const Case cases[] = {
      {"OK keeps 32", 1, {send(WM_COMMAND, ok)}, true, kOk, 1, 32},
      {"OK keeps 24", 0, {send(WM_COMMAND, ok)}, true, kOk, 0, 24},
      {"undecided becomes 24", -1, {send(WM_COMMAND, ok)}, true, kOk, 0, 24},
      {"32 chosen", 0, {click(QDX_RADIO_32_BIT), send(WM_COMMAND, ok)}, true, kOk, 1, 32},
      {"24 chosen", 1, {click(QDX_RADIO_24_BIT), send(WM_COMMAND, ok)}, true, kOk, 0, 24},
      {"Cancel after a click", 1, {click(QDX_RADIO_24_BIT), send(WM_COMMAND, cancel)}, true, kErrCancelled, 1, 0},
      {"Cancel undecided", -1, {send(WM_COMMAND, cancel)}, true, kErrCancelled, -1, 0},
      {"cannot be created", 0, {}, false, kErrCancelled, 0, 0},
  };
  for (const Case& c : cases) {
    // SetUp runs once for the whole table, so each row needs its own reset, or steps and counts of
    // the row before would carry over.
    dialogdouble::resetDialogManager();
    dialogManager().radioGroup = {QDX_RADIO_24_BIT, QDX_RADIO_32_BIT};
    dialogManager().steps = c.steps;
    dialogManager().canCreate = c.canCreate;
    host.pushCount = host.popCount = 0;
    instance->exportWithAlpha = c.exportWithAlpha;
    HostDictionary* place = nullptr;

    EXPECT_EQ(show(&place), c.result) << c.name;
    EXPECT_EQ(instance->exportWithAlpha, c.exportWithAlphaAfter) << c.name;
    ASSERT_NE(place, nullptr) << c.name;  // made even when nothing goes into it
    int32_t stored = 0;
    // The lookup must succeed exactly when the row expects a value, so a cancelled dialog may not
    // leave even a zero under the key.
    EXPECT_EQ(host.dictionaryInt(place, kBitsPerPixelKey, &stored), c.bitsPerPixel != 0) << c.name;
    if (c.bitsPerPixel) {
      EXPECT_EQ(stored, c.bitsPerPixel) << c.name;
    }
    // One push and one pop on every way out, including Cancel and a dialog that can't be created.
    EXPECT_EQ(host.pushCount, 1) << c.name;
    EXPECT_EQ(host.popCount, 1) << c.name;
    EXPECT_EQ(dialogManager().dialogsRun, 1) << c.name;
    EXPECT_EQ(dialogManager().instance, static_cast<HINSTANCE>(moduleHandle)) << c.name;  // what pushResources gave
    EXPECT_EQ(dialogManager().templateName, MAKEINTRESOURCEA(QDX_OPTIONS_DIALOG)) << c.name;
    EXPECT_EQ(dialogManager().owner, kOwner) << c.name;
    EXPECT_EQ(dialogManager().initParam, 0) << c.name;
    release(place);
  }
}

TEST_F(ShowExportOptions, AGivenDictionaryIsFilledNotReplaced) {
  HostDictionary* given = host.newDictionary();
  HostDictionary* place = given;
  // The click makes the outcome 32 whatever choice the instance starts with.
  dialogManager().steps = {click(QDX_RADIO_32_BIT), send(WM_COMMAND, IDOK)};
  EXPECT_EQ(show(&place), kOk);
  EXPECT_EQ(place, given);
  int32_t stored = 0;
  EXPECT_TRUE(host.dictionaryInt(given, kBitsPerPixelKey, &stored));
  EXPECT_EQ(stored, 32);
  // A dictionary already in place means the factory isn't asked for another.
  EXPECT_EQ(host.faults().count(refhost::HostOp::FactoryCreate), 0);
  release(given);
}

// OK was pressed, yet the put's error is returned in place of kOk. The new dictionary stays in
// place without the key, for the caller to release, and the pushed resources are still popped.
TEST_F(ShowExportOptions, AFailedPutIsTheResult) {
  host.faults().failNth(refhost::HostOp::DictionaryPut, 1, kErrOutOfMemory);
  dialogManager().steps = {send(WM_COMMAND, IDOK)};
  HostDictionary* place = nullptr;
  EXPECT_EQ(show(&place), kErrOutOfMemory);
  EXPECT_FALSE(host.dictionaryHas(place, kBitsPerPixelKey));
  EXPECT_EQ(host.popCount, 1);
  release(place);
}

}  // namespace
