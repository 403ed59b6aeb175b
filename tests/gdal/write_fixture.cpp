// Writes a QDX file with the tests' own writer, for layouts the plug-in never
// writes (grey, grey with alpha, CMYK with alpha) and for records of every
// kind: raw, run-length and solid tiles in turn.
//   write_fixture LAYOUT WIDTH HEIGHT OUT.qdx    LAYOUT: rgb rgba grey grey-alpha cmyk cmyk-alpha
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "import/qdx_fixture.h"

namespace {

struct Layout {
  const char* name;
  int32_t colorMode;
  int32_t channelCount;
};

const Layout kLayouts[] = {{"rgb", 0, 3},  {"rgba", 0, 4}, {"grey", 2, 1},
                           {"grey-alpha", 2, 2}, {"cmyk", 1, 4}, {"cmyk-alpha", 1, 5}};

// Every third tile of a level is one value in every channel, so that it can be
// stored solid.
bool solidTile(int32_t column, int32_t row) { return (column + 2 * row) % 3 == 2; }

}  // namespace

int main(int argc, char** argv) {
  const Layout* layout = nullptr;
  for (const Layout& l : kLayouts) {
    if (argc == 5 && std::strcmp(argv[1], l.name) == 0) layout = &l;
  }
  if (layout == nullptr) {
    std::fprintf(stderr, "usage: write_fixture rgb|rgba|grey|grey-alpha|cmyk|cmyk-alpha WIDTH HEIGHT OUT.qdx\n");
    return 2;
  }
  fixture::Recipe recipe;
  recipe.width = std::atoi(argv[2]);
  recipe.height = std::atoi(argv[3]);
  recipe.colorMode = layout->colorMode;
  recipe.channelCount = layout->channelCount;
  recipe.sample = [](int32_t level, int32_t x, int32_t y, int32_t channel) -> uint8_t {
    if (solidTile(x / 128, y / 128)) return static_cast<uint8_t>(40 * channel + 7 * level + 3);
    return static_cast<uint8_t>((x * 3 + y * 5 + channel * 61 + level * 17 + (x ^ y) / 8) % 256);
  };
  recipe.form = [](int32_t, int32_t column, int32_t row, int32_t channel) {
    if (solidTile(column, row)) return fixture::Form::Solid;
    return (column + row + channel) % 2 ? fixture::Form::RunLength : fixture::Form::Raw;
  };
  std::vector<uint8_t> file = fixture::build(recipe);
  std::ofstream out(argv[4], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return out.good() ? 0 : 1;
}
