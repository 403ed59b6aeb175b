// The dialog procedure against the scripted stand-in of the dialog manager.
#include <gtest/gtest.h>

#include "ui/native_dialog_manager.h"
#include "ui/options_dialog_proc.h"
#include "ui/options_ids.h"

namespace {

using dialogdouble::dialogManager;

class OptionsDialogProc : public ::testing::Test {
 protected:
  void SetUp() override { dialogdouble::resetDialogManager(); }
  void TearDown() override { dialogChoice = 0; }

  INT_PTR deliver(UINT message, WPARAM wParam) {
    return optionsDialogProc(dialogdouble::dialogWindow(), message, wParam, 0);
  }
  bool checked(int id) { return IsDlgButtonChecked(dialogdouble::dialogWindow(), id) == BST_CHECKED; }
};

TEST_F(OptionsDialogProc, InitShowsTheChoiceAndCentresOnTheScreen) {
  struct Case {
    int32_t choice;
    bool alpha;
  };
  // Only 1 selects the alpha button; 0, -1 and 2 all show 24-Bit.
  const Case cases[] = {{1, true}, {0, false}, {-1, false}, {2, false}};
  for (const Case& c : cases) {
    // Repeated for each case, so the count of moves below starts from zero.
    dialogdouble::resetDialogManager();
    // Both buttons start inverted, so the procedure has to set one and clear the other to pass.
    dialogManager().buttons = {{QDX_RADIO_24_BIT, !c.alpha}, {QDX_RADIO_32_BIT, c.alpha}};  // the wrong way round
    dialogManager().windowRect = {40, 20, 340, 170};  // 300 x 150, not at the origin
    dialogChoice = c.choice;
    EXPECT_EQ(deliver(WM_INITDIALOG, 0), TRUE);
    EXPECT_EQ(checked(QDX_RADIO_32_BIT), c.alpha) << c.choice;
    EXPECT_EQ(checked(QDX_RADIO_24_BIT), !c.alpha) << c.choice;
    EXPECT_EQ(dialogChoice, c.choice);
    EXPECT_EQ(dialogManager().moves, 1);
    // Half of what the dialog leaves free on a 1024 x 768 screen: (1024 - 300) / 2 = 362 and (768
    // - 150) / 2 = 309. The window's starting position plays no part.
    EXPECT_EQ(dialogManager().movedX, 362);
    EXPECT_EQ(dialogManager().movedY, 309);
    EXPECT_EQ(dialogManager().moveFlags, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(dialogManager().devicesOut, 0);
    EXPECT_FALSE(dialogManager().ended);
  }
}

TEST_F(OptionsDialogProc, OkReadsTheRadiosAndEndsWithZero) {
  struct Case {
    bool checked24, checked32;
    int32_t before, after;
  };
  // In the first three cases the choice beforehand differs from the one expected, so a procedure
  // that stored nothing would fail.
  const Case cases[] = {
      {true, false, 1, 0},
      {false, true, 0, 1},
      {true, true, 1, 0},     // 24-Bit is asked first
      {false, false, -1, -1},  // neither: the choice stays
  };
  for (const Case& c : cases) {
    dialogdouble::resetDialogManager();
    dialogManager().buttons = {{QDX_RADIO_24_BIT, c.checked24}, {QDX_RADIO_32_BIT, c.checked32}};
    dialogChoice = c.before;
    // The notification code in the high word is not looked at.
    EXPECT_EQ(deliver(WM_COMMAND, (1u << 16) | IDOK), TRUE);
    EXPECT_EQ(dialogChoice, c.after);
    EXPECT_TRUE(dialogManager().ended);
    EXPECT_EQ(dialogManager().endResult, 0);
  }
}

TEST_F(OptionsDialogProc, CancelEndsWithOneAndKeepsTheChoice) {
  // The checked button disagrees with the stored choice, so reading the radios on Cancel would
  // turn the 0 into 1 and show.
  dialogManager().buttons = {{QDX_RADIO_32_BIT, true}};
  dialogChoice = 0;
  EXPECT_EQ(deliver(WM_COMMAND, IDCANCEL), TRUE);
  EXPECT_EQ(dialogChoice, 0);
  EXPECT_TRUE(dialogManager().ended);
  // The result tells the ways out apart: 1 here, 0 for OK.
  EXPECT_EQ(dialogManager().endResult, 1);
}

TEST_F(OptionsDialogProc, OtherCommandsAndMessagesAreLeftToTheDialogManager) {
  // The last three cases carry IDOK where it must not count: in the high word of a command, whose
  // id is the low word, and as the parameter of a message that is no command.
  const struct {
    UINT message;
    WPARAM wParam;
  } cases[] = {
      {WM_COMMAND, QDX_RADIO_24_BIT}, {WM_COMMAND, QDX_RADIO_32_BIT}, {WM_COMMAND, 3},
      {WM_COMMAND, (IDOK << 16) | 0xFFFF},  // control -1, the statics
      {0x0010, IDOK},                       // WM_CLOSE
      {0x0112, 0xF060},                     // WM_SYSCOMMAND, SC_CLOSE
  };
  for (const auto& c : cases) {
    dialogChoice = 1;
    // FALSE asks the dialog manager for its default handling, which is how the close box comes
    // back as an IDCANCEL command.
    EXPECT_EQ(deliver(c.message, c.wParam), FALSE) << c.message << " " << c.wParam;
    EXPECT_FALSE(dialogManager().ended);
    EXPECT_EQ(dialogChoice, 1);
    EXPECT_EQ(dialogManager().moves, 0);
  }
}

}  // namespace
