/*
 * Moves the choice between dialogChoice and the two radio buttons: opening the dialog sets the
 * buttons from it, OK reads them back, and Cancel leaves it as it was. The caller sets
 * dialogChoice before the run and reads it afterwards.
 */
#include "ui/options_dialog_proc.h"

#include "ui/center_on_screen.h"
#include "ui/options_ids.h"

int32_t dialogChoice = 0;

namespace {

void showChoice(HWND dialog) {
  int checked = dialogChoice == 1 ? QDX_RADIO_32_BIT : QDX_RADIO_24_BIT;
  dialogFunctions()->checkRadioButton(dialog, QDX_RADIO_24_BIT, QDX_RADIO_32_BIT, checked);
}

// With neither button checked, the earlier choice stands.
void takeChoice(HWND dialog) {
  if (dialogFunctions()->isDlgButtonChecked(dialog, QDX_RADIO_24_BIT) == BST_CHECKED) {
    dialogChoice = 0;
  } else if (dialogFunctions()->isDlgButtonChecked(dialog, QDX_RADIO_32_BIT) == BST_CHECKED) {
    dialogChoice = 1;
  }
}

}  // namespace

// OK ends with 0, Cancel (also Escape and the close box) with 1.
INT_PTR CALLBACK optionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    showChoice(dialog);
    centerOnScreen(dialog);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  // The high word of wParam holds the notification code, so only the low word names the control.
  switch (LOWORD(wParam)) {
    case IDOK:
      takeChoice(dialog);
      dialogFunctions()->endDialog(dialog, 0);
      return TRUE;
    case IDCANCEL:
      dialogFunctions()->endDialog(dialog, 1);
      return TRUE;
    default:
      return FALSE;
  }
}
