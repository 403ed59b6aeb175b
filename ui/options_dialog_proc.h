// The dialog procedure of "QDX Options" and the choice it carries.
#pragma once

#include <cstdint>

#include "ui/dialog_manager.h"

// 1 for "32-Bit with Alpha", 0 (or anything else on the way in) for "24-Bit";
// one value for the whole library, as only one dialog runs at a time.
extern int32_t dialogChoice;

INT_PTR CALLBACK optionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
