// Puts the options dialog in the middle of the screen, not of its owner.
#pragma once

#include <cstdint>

#include "ui/dialog_manager.h"

struct ScreenPoint {
  int32_t x;
  int32_t y;
};

// Where a w x h window goes on an sw x sh screen: centred, and kept from
// hanging off the top left.
ScreenPoint centeredOrigin(int32_t w, int32_t h, int32_t sw, int32_t sh);

// Moves the dialog there, keeping its size and z-order.
void centerOnScreen(HWND dialog);
