// The stand-in for the Windows dialog manager on builds without one: one
// dialog at a time, whose user input, screen and window size a test scripts,
// and whose calls it records for the test to read.
#pragma once

#include <map>
#include <vector>

#include "ui/dialog_manager.h"

namespace dialogdouble {

// One thing the scripted user does while the dialog is open.
struct Step {
  enum Kind { Click, Send } kind;
  int control;  // Click: the button; an auto radio button of `radioGroup` becomes the checked one
  UINT message;  // Send: delivered to the dialog procedure as it stands
  WPARAM wParam;
  LPARAM lParam;
};

inline Step click(int control) { return {Step::Click, control, 0, 0, 0}; }
inline Step send(UINT message, WPARAM wParam, LPARAM lParam = 0) { return {Step::Send, 0, message, wParam, lParam}; }

struct DialogManager {
  // The script.
  bool canCreate = true;  // false: DialogBoxParamA answers -1 and calls no procedure
  std::vector<Step> steps;
  std::vector<int> radioGroup;
  RECT windowRect = {0, 0, 300, 150};
  int screenWidth = 1024;
  int screenHeight = 768;
  std::map<int, bool> buttons;  // checked state by control id

  // What happened.
  int dialogsRun = 0;
  HINSTANCE instance = nullptr;
  LPCSTR templateName = nullptr;
  HWND owner = nullptr;
  LPARAM initParam = -1;
  INT_PTR initAnswer = -1;
  std::vector<INT_PTR> answers;  // the procedure's answer to each Send and Click
  bool ended = false;
  INT_PTR endResult = -1;
  int devicesOut = 0;  // GetDC not yet given back
  int moves = 0;
  int movedX = 0;
  int movedY = 0;
  UINT moveFlags = 0;
};

// The one dialog window the stand-in hands to procedures.
HWND dialogWindow();
DialogManager& dialogManager();
// Back to an empty script and record.
void resetDialogManager();

}  // namespace dialogdouble
