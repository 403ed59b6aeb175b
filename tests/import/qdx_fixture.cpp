/*
 * Builds test files byte by byte from a recipe, without using the plug-in's code. A file is a
 * 512-byte header, a directory of 32-bit offsets for the tiles of all seven levels, and one group
 * per tile holding a record for each channel. Each record is made by sampling a 128 x 128 plane
 * and encoding it as raw, run-length or solid. The small helpers that read and write integers and
 * make records are also open to tests that damage a file on purpose.
 */
#include "import/qdx_fixture.h"

#include <algorithm>
#include <stdexcept>

namespace fixture {

namespace {

constexpr int32_t kSide = 128;
constexpr int32_t kPlane = kSide * kSide;

// Both strings must be 18 bytes long with the closing 0x1A, because header copies exactly that
// many.
const char kMagic[] = "PELK LARGE FORMAT\x1A";
const char kOtherMagic[] = "SOMETHING ELSE!!!\x1A";

// Rounds up: 128 pixels need 1 tile, 129 need 2 and 0 need none.
int32_t tilesFor(int32_t pixels) { return (pixels + kSide - 1) / kSide; }

std::vector<uint8_t> planeOf(const Recipe& recipe, int32_t level, int32_t column, int32_t row, int32_t channel) {
  std::vector<uint8_t> plane(kPlane);
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      // Edge tiles are sampled in full, so the recipe's function is also called for positions
      // outside the image.
      plane[y * kSide + x] = recipe.sample(level, column * kSide + x, row * kSide + y, channel);
    }
  }
  return plane;
}

std::vector<uint8_t> recordOf(const Recipe& recipe, int32_t level, int32_t column, int32_t row, int32_t channel) {
  std::vector<uint8_t> plane = planeOf(recipe, level, column, row, channel);
  // A recipe without a form function gets raw records throughout.
  Form form = recipe.form ? recipe.form(level, column, row, channel) : Form::Raw;
  switch (form) {
    case Form::Raw: return rawRecord(plane.data());
    case Form::RunLength: return runLengthRecord(plane.data());
    case Form::Solid:
      for (uint8_t b : plane) {
        // A solid record keeps one value, so a varying plane would silently lose samples; the
        // throw exposes a mistake in the recipe.
        if (b != plane[0]) throw std::logic_error("a solid record needs a uniform plane");
      }
      return solidRecord(plane[0]);
  }
  return {};
}

}  // namespace

Level levelOf(const Recipe& recipe, int32_t level) {
  // Each level halves the sides and drops the remainder, so a small image can reach 0: a width of
  // 5 is 2, 1 and then 0.
  int32_t w = recipe.width >> level;
  int32_t h = recipe.height >> level;
  return {w, h, tilesFor(w), tilesFor(h)};
}

int32_t totalTiles(const Recipe& recipe) {
  int32_t tiles = 0;
  for (int32_t l = 0; l < 7; ++l) tiles += levelOf(recipe, l).tilesAcross * levelOf(recipe, l).tilesDown;
  return tiles;
}

void put32(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
  // Works on unsigned bits so that negative values shift cleanly, low byte first: -20 becomes EC
  // FF FF FF.
  auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t bits = 0;
  // Widened to unsigned before the shift, as a byte of 0x80 or more moved up by 24 would not fit a
  // signed int.
  for (int i = 0; i < 4; ++i) bits |= uint32_t(bytes[at + i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

std::vector<uint8_t> header(const Recipe& recipe) {
  std::vector<uint8_t> bytes(512, 0);
  const char* magic = recipe.otherMagic ? kOtherMagic : kMagic;
  for (int i = 0; i < 18; ++i) bytes[i] = static_cast<uint8_t>(magic[i]);
  put32(bytes, 18, recipe.version);
  put32(bytes, 22, recipe.width);
  put32(bytes, 26, recipe.height);
  put32(bytes, 30, recipe.resolutionUnit);
  put32(bytes, 34, recipe.resolution);
  put32(bytes, 38, recipe.channelCount);
  put32(bytes, 42, recipe.colorMode);
  // 46..57 reserved; the mask and the per-channel bytes are not read, but a real file has them.
  if (recipe.channelCount > 0 && recipe.channelCount <= 32) {
    // A shift by 32 is undefined for a 32-bit int, so all bits are set through -1 instead. Four
    // channels give 15.
    put32(bytes, 58, recipe.channelCount == 32 ? -1 : (1 << recipe.channelCount) - 1);
    for (int32_t c = 0; c < recipe.channelCount; ++c) bytes[70 + c] = 255;
  }
  return bytes;
}

std::vector<uint8_t> build(const Recipe& recipe) {
  std::vector<uint8_t> file = header(recipe);
  int32_t tiles = totalTiles(recipe);
  // The directory gets its full size first, so the groups appended later start behind it.
  file.resize(512 + 4 * size_t(tiles), 0);
  struct Tile {
    int32_t level, column, row;
  };
  std::vector<Tile> order;
  for (int32_t l = 0; l < 7; ++l) {
    Level size = levelOf(recipe, l);
    // Directory order is by level, then row, then column; groupOffset counts the same way and must
    // change with it.
    for (int32_t r = 0; r < size.tilesDown; ++r) {
      for (int32_t c = 0; c < size.tilesAcross; ++c) order.push_back({l, c, r});
    }
  }
  std::vector<size_t> index(order.size());
  // Changes the order in which groups are written, not their directory slots: three tiles are
  // written as 2, 1, 0.
  for (size_t i = 0; i < order.size(); ++i) index[i] = recipe.reverseGroups ? order.size() - 1 - i : i;
  for (size_t i : index) {
    // The present file size is where this group will start, so the entry must be set before its
    // records are added.
    put32(file, 512 + 4 * i, static_cast<int32_t>(file.size()));
    for (int32_t channel = 0; channel < recipe.channelCount; ++channel) {
      std::vector<uint8_t> record = recordOf(recipe, order[i].level, order[i].column, order[i].row, channel);
      file.insert(file.end(), record.begin(), record.end());
    }
  }
  return file;
}

int32_t groupOffset(const Recipe& recipe, const std::vector<uint8_t>& file, int32_t level, int32_t column,
                    int32_t row) {
  int32_t first = 0;
  for (int32_t l = 0; l < level; ++l) first += levelOf(recipe, l).tilesAcross * levelOf(recipe, l).tilesDown;
  // With 3 tiles across, column 1 of row 1 at level 0 is entry 1 * 3 + 1 = 4, found at byte 512 +
  // 16 = 528.
  return get32(file, 512 + 4 * size_t(first + row * levelOf(recipe, level).tilesAcross + column));
}

// Sized first and filled in place: GCC 12 takes an insert into a short vector for a write past its end.
std::vector<uint8_t> rawRecord(const uint8_t* plane) {
  // The zero fill also supplies the kind byte, which is 0 for raw.
  std::vector<uint8_t> record(1 + size_t(kPlane), 0);
  std::copy(plane, plane + kPlane, record.begin() + 1);
  return record;
}

// Repeats of three or more become repeat runs, everything else literal runs.
std::vector<uint8_t> runLengthRecord(const uint8_t* plane) {
  std::vector<uint8_t> runs;
  int32_t i = 0;
  while (i < kPlane) {
    // Runs end at 127 samples because the count shares its byte with the repeat flag 0x80; the
    // longest is 0xFF.
    int32_t same = 1;
    while (i + same < kPlane && same < 127 && plane[i + same] == plane[i]) ++same;
    if (same >= 3) {
      runs.push_back(static_cast<uint8_t>(0x80 + same));
      runs.push_back(plane[i]);
      i += same;
      continue;
    }
    int32_t length = 0;
    while (i + length < kPlane && length < 127) {
      // A literal run ends where three equal samples begin. It can't be empty, since such a repeat
      // at i was already taken above, so the outer loop moves on each time.
      if (i + length + 2 < kPlane && plane[i + length] == plane[i + length + 1] &&
          plane[i + length] == plane[i + length + 2])
        break;
      ++length;
    }
    runs.push_back(static_cast<uint8_t>(length));
    runs.insert(runs.end(), plane + i, plane + i + length);
    i += length;
  }
  return runLengthRecordOf(runs);
}

// Takes the runs as they are, without checking them, so tests can pass broken ones. The count is
// the number of run bytes, not of samples.
std::vector<uint8_t> runLengthRecordOf(const std::vector<uint8_t>& runs) {
  std::vector<uint8_t> record(5 + runs.size(), 0);
  record[0] = 1;
  put32(record, 1, static_cast<int32_t>(runs.size()));
  std::copy(runs.begin(), runs.end(), record.begin() + 5);
  return record;
}

// Kind 2 and the value that fills the plane.
std::vector<uint8_t> solidRecord(uint8_t value) { return {2, value}; }

}  // namespace fixture
