// The "QDX Options" template as the built DLL holds it, read back through the
// system's own resource calls and taken apart field by field.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "refhost/refhost.h"
#include "ui/options_ids.h"

namespace {

// Reads the little-endian template byte by byte, never past its end.
class TemplateReader {
 public:
  TemplateReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  uint16_t word() {
    // A read that would pass the end returns 0 and leaves the position alone. The flag is never
    // cleared, so one check after all the reads covers every one of them.
    if (at_ + 2 > size_) {
      overrun_ = true;
      return 0;
    }
    uint16_t value = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return value;
  }
  uint32_t dword() {
    // Read in its own statement because the operands of | have no fixed order of evaluation, and
    // the low word must be taken first.
    uint32_t low = word();
    return low | static_cast<uint32_t>(word()) << 16;
  }
  int16_t coordinate() { return static_cast<int16_t>(word()); }
  // A zero-terminated UTF-16 string; the template's texts are all ASCII.
  std::string text() {
    std::string out;
    // An overrun also ends the loop, so an unterminated string cannot run on.
    for (uint16_t c = word(); c != 0 && !overrun_; c = word()) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }
  // Rounds up to a multiple of four, counted from the start of the template: 106 becomes 108, and
  // 108 stays.
  void alignToDword() { at_ = (at_ + 3) & ~size_t{3}; }

  size_t at() const { return at_; }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
  bool overrun_ = false;
};

// What one control of the template should hold; the text also labels its failures.
struct Control {
  uint16_t id;
  uint16_t classAtom;
  uint32_t style;
  int16_t x, y, cx, cy;
  const char* text;
};

constexpr uint16_t kButton = 0x0080;
constexpr uint16_t kStatic = 0x0082;
// The id -1 as an unsigned word, shared by controls that nobody looks up.
constexpr uint16_t kNoId = 0xFFFF;

// In template order, since the test walks both side by side. The first radio button's style has
// the WS_GROUP bit 0x00020000 and the second's does not, which keeps them in one group. The two
// "Static" boxes lack WS_VISIBLE, 0x10000000, so they are created hidden.
const Control kControls[] = {
    {1, kButton, 0x50030001, 31, 42, 50, 14, "OK"},
    {2, kButton, 0x50010000, 90, 42, 50, 14, "Cancel"},
    {QDX_RADIO_24_BIT, kButton, 0x50030009, 61, 6, 74, 11, "24-Bit"},
    {QDX_RADIO_32_BIT, kButton, 0x50000009, 61, 19, 74, 11, "32-Bit with Alpha"},
    {kNoId, kStatic, 0x50000001, 1, 6, 55, 9, "Color Depth:"},
    {kNoId, kButton, 0x40020007, 4, 5, 133, 28, "Static"},
    {kNoId, kButton, 0x40020007, 24, 37, 120, 23, "Static"},
};

TEST(DialogTemplate, MatchesTheOptionsDialogFieldByField) {
  HMODULE module = LoadLibraryA(refhost::defaultPluginPath());
  ASSERT_NE(module, nullptr);
  HRSRC found = FindResourceExA(module, MAKEINTRESOURCEA(5) /* RT_DIALOG */, MAKEINTRESOURCEA(QDX_OPTIONS_DIALOG),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_NE(found, nullptr) << "no dialog 101 in English (United States)";
  size_t size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  ASSERT_NE(loaded, nullptr);
  // Points into the loaded module, so the library is freed only after the last read.
  const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
  ASSERT_NE(bytes, nullptr);

  TemplateReader in(bytes, size);
  // DLGTEMPLATE; the extended form would begin with the words 1, 0xFFFF.
  EXPECT_EQ(in.dword(), 0x80C800C0u) << "style";
  EXPECT_EQ(in.dword(), 0u) << "extended style";
  EXPECT_EQ(in.word(), std::size(kControls)) << "control count";
  EXPECT_EQ(in.coordinate(), 0) << "x";
  EXPECT_EQ(in.coordinate(), 0) << "y";
  EXPECT_EQ(in.coordinate(), 147) << "cx";
  EXPECT_EQ(in.coordinate(), 63) << "cy";
  EXPECT_EQ(in.word(), 0) << "no menu";
  EXPECT_EQ(in.word(), 0) << "the standard dialog class";
  EXPECT_EQ(in.text(), "QDX Options");
  // Size and typeface are present only because the style checked above includes DS_SETFONT, 0x40;
  // without that bit the controls would follow directly.
  EXPECT_EQ(in.word(), 8) << "font size";
  EXPECT_EQ(in.text(), "MS Sans Serif");

  for (const Control& want : kControls) {
    SCOPED_TRACE(want.text);
    // Each control starts on a four-byte boundary, but its texts vary in length. The OK entry
    // takes 18 bytes of fixed fields, 4 of class, 6 of text and 2 for the creation data count: 30,
    // so two bytes of padding follow.
    in.alignToDword();  // DLGITEMTEMPLATE
    EXPECT_EQ(in.dword(), want.style) << "style";
    EXPECT_EQ(in.dword(), 0u) << "extended style";
    EXPECT_EQ(in.coordinate(), want.x);
    EXPECT_EQ(in.coordinate(), want.y);
    EXPECT_EQ(in.coordinate(), want.cx);
    EXPECT_EQ(in.coordinate(), want.cy);
    EXPECT_EQ(in.word(), want.id) << "id";
    EXPECT_EQ(in.word(), 0xFFFF) << "class given by atom";
    EXPECT_EQ(in.word(), want.classAtom) << "class atom";
    EXPECT_EQ(in.text(), want.text);
    EXPECT_EQ(in.word(), 0) << "no creation data";
  }
  EXPECT_FALSE(in.overrun());
  // Up to three bytes are allowed as padding to a four-byte boundary; more would mean data that
  // the walk did not account for.
  EXPECT_LE(size - in.at(), 3u) << "bytes after the last control";
  FreeLibrary(module);
}

}  // namespace
