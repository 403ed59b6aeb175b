/*
 * Plays a scripted user against a real dialog procedure, with all state in one global manager.
 * DialogBoxParamA sends WM_INITDIALOG and then the steps, while the procedure calls back into the
 * other functions here, which read the script or record what was asked. A test fills the manager
 * before the run, reads it afterwards and resets it between cases.
 */
#include "ui/native_dialog_manager.h"

namespace dialogdouble {

namespace {

DialogManager manager;

// Only its address is used.
struct DialogWindowTag {
} window;
struct DeviceContextTag {
} device;

// Checks the clicked radio button and clears the rest of its group; a control outside radioGroup,
// such as OK, changes no state.
void pressButton(int control) {
  bool isRadio = false;
  for (int id : manager.radioGroup) isRadio = isRadio || id == control;
  if (!isRadio) return;
  for (int id : manager.radioGroup) manager.buttons[id] = id == control;
}

}  // namespace

HWND dialogWindow() { return reinterpret_cast<HWND>(&window); }
DialogManager& dialogManager() { return manager; }
void resetDialogManager() { manager = DialogManager(); }

}  // namespace dialogdouble

using dialogdouble::manager;

// Runs the script until EndDialog; a script that never ends the dialog answers
// -1, as if it could not be shown, with `ended` false for the test to see.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure,
                               LPARAM initParam) {
  manager.dialogsRun++;
  manager.instance = instance;
  manager.templateName = templateName;
  manager.owner = owner;
  manager.initParam = initParam;
  // Comes after the recording, so that a test can see the attempt even when creation fails.
  if (!manager.canCreate) return -1;
  HWND dialog = dialogdouble::dialogWindow();
  manager.ended = false;
  manager.initAnswer = procedure(dialog, WM_INITDIALOG, 0, initParam);
  for (const dialogdouble::Step& step : manager.steps) {
    // Tested before each step: once the dialog has ended, even during WM_INITDIALOG, the remaining
    // steps are not delivered.
    if (manager.ended) break;
    if (step.kind == dialogdouble::Step::Click) {
      // The button changes before the procedure hears of the click, so a handler that asks for its
      // state gets the new one.
      dialogdouble::pressButton(step.control);
      manager.answers.push_back(procedure(dialog, WM_COMMAND, static_cast<WPARAM>(step.control), 0));
    } else {
      manager.answers.push_back(procedure(dialog, step.message, step.wParam, step.lParam));
    }
  }
  return manager.ended ? manager.endResult : -1;
}

// Only records the result; the procedure runs on to its return, and the loop in DialogBoxParamA
// stops after that.
BOOL WINAPI EndDialog(HWND, INT_PTR result) {
  manager.ended = true;
  manager.endResult = result;
  return TRUE;
}

BOOL WINAPI CheckRadioButton(HWND, int firstId, int lastId, int checkId) {
  for (int id = firstId; id <= lastId; id++) manager.buttons[id] = id == checkId;
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND, int id) {
  // Looked up with find, since indexing would add an entry; an id never set reads as unchecked.
  auto found = manager.buttons.find(id);
  return found != manager.buttons.end() && found->second ? BST_CHECKED : BST_UNCHECKED;
}

BOOL WINAPI GetWindowRect(HWND, LPRECT rect) {
  *rect = manager.windowRect;
  return TRUE;
}

HDC WINAPI GetDC(HWND) {
  // Back at 0 once each GetDC has had its ReleaseDC.
  manager.devicesOut++;
  return reinterpret_cast<HDC>(&dialogdouble::device);
}

int WINAPI ReleaseDC(HWND, HDC) {
  manager.devicesOut--;
  return 1;
}

BOOL WINAPI SetWindowPos(HWND, HWND, int x, int y, int, int, UINT flags) {
  manager.moves++;
  manager.movedX = x;
  manager.movedY = y;
  manager.moveFlags = flags;
  return TRUE;
}

int WINAPI GetDeviceCaps(HDC, int index) {
  if (index == HORZRES) return manager.screenWidth;
  if (index == VERTRES) return manager.screenHeight;
  return 0;
}
