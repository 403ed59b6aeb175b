// Where the options dialog lands on the screen, from sizes alone.
#include <gtest/gtest.h>

#include "ui/center_on_screen.h"

namespace {

struct Case {
  int32_t w, h, sw, sh;
  int32_t x, y;
};

TEST(CenteredOrigin, CentresAndClampsEachAxis) {
  const Case cases[] = {
      {300, 150, 1024, 768, 362, 309},  // the usual dialog on the usual screen
      {301, 151, 1024, 768, 361, 308},  // odd remainders truncate
      {1024, 768, 1024, 768, 0, 0},     // exactly the screen
      {1025, 769, 1024, 768, -1, -1},   // one pixel too large: 0 overflows, so sw - w
      {1026, 770, 1024, 768, 0, 0},     // two pixels too large: negative, clamped to 0
      {3000, 150, 1024, 768, 0, 309},   // each axis on its own
      {300, 769, 1024, 768, 362, -1},
  };
  for (const Case& c : cases) {
    ScreenPoint at = centeredOrigin(c.w, c.h, c.sw, c.sh);
    EXPECT_EQ(at.x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(at.y, c.y) << c.w << "x" << c.h;
  }
}

}  // namespace
