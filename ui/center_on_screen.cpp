#include "ui/center_on_screen.h"

namespace {

// Truncating division, then clamped: a window one pixel too large ends up at
// -1, one two or more pixels too large at 0.
int32_t centeredCoordinate(int32_t size, int32_t screen) {
  int32_t at = (screen - size) / 2;
  if (at < 0) {
    at = 0;
  } else if (size + at > screen) {
    at = screen - size;
  }
  return at;
}

}  // namespace

ScreenPoint centeredOrigin(int32_t w, int32_t h, int32_t sw, int32_t sh) {
  return {centeredCoordinate(w, sw), centeredCoordinate(h, sh)};
}

void centerOnScreen(HWND dialog) {
  const DialogFunctions* f = dialogFunctions();  // found: the dialog is shown
  RECT rect = {};
  f->getWindowRect(dialog, &rect);
  HDC dc = f->getDC(dialog);
  int32_t screenWidth = f->getDeviceCaps(dc, HORZRES);
  int32_t screenHeight = f->getDeviceCaps(dc, VERTRES);
  f->releaseDC(dialog, dc);
  ScreenPoint at = centeredOrigin(rect.right - rect.left, rect.bottom - rect.top, screenWidth, screenHeight);
  f->setWindowPos(dialog, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}
