/*
 * Gives the dialog code one table of system functions, looked up by name on Windows and bound
 * directly elsewhere. Callers go through dialogFunctions(), which builds the table on its first
 * call.
 */
#include "ui/dialog_manager.h"

namespace {

#if defined(_WIN32)
template <class Function>
bool find(HMODULE library, const char* name, Function* function) {
  // A library that failed to load thus counts as a missing function.
  FARPROC found = library ? GetProcAddress(library, name) : nullptr;
  *function = reinterpret_cast<Function>(reinterpret_cast<void*>(found));
  return found != nullptr;
}

// Loaded once, and kept: the plug-in may be unloaded while they stay.
const DialogFunctions* loadDialogFunctions() {
  static DialogFunctions functions;
  HMODULE user = LoadLibraryA("user32.dll");
  HMODULE gdi = LoadLibraryA("gdi32.dll");
  // The chain stops at the first miss and leaves later pointers null, so the table is handed out
  // only when complete.
  bool found = find(user, "DialogBoxParamA", &functions.dialogBoxParamA) &&
               find(user, "EndDialog", &functions.endDialog) &&
               find(user, "CheckRadioButton", &functions.checkRadioButton) &&
               find(user, "IsDlgButtonChecked", &functions.isDlgButtonChecked) &&
               find(user, "GetWindowRect", &functions.getWindowRect) && find(user, "GetDC", &functions.getDC) &&
               find(user, "ReleaseDC", &functions.releaseDC) && find(user, "SetWindowPos", &functions.setWindowPos) &&
               find(gdi, "GetDeviceCaps", &functions.getDeviceCaps);
  return found ? &functions : nullptr;
}
#else
const DialogFunctions* loadDialogFunctions() {
  // Filled by position: the order must match the members of DialogFunctions.
  static const DialogFunctions functions = {DialogBoxParamA, EndDialog, CheckRadioButton, IsDlgButtonChecked,
                                            GetWindowRect,   GetDC,     ReleaseDC,        SetWindowPos,
                                            GetDeviceCaps};
  return &functions;
}
#endif

}  // namespace

const DialogFunctions* dialogFunctions() {
  // A null result is kept too, so a failed load is not tried again.
  static const DialogFunctions* functions = loadDialogFunctions();
  return functions;
}
