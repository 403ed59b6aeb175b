// readTileOffset: the entry of a tile, found by the directory's arithmetic and
// read through the host's stream, which it leaves behind the entry.
#include <vector>

#include "host/stream.h"
#include "import/import_harness.h"
#include "import/tile_offset.h"
#include "qdx/little_endian.h"

namespace {

class TileOffsetTest : public DirectReaderTest {};

TEST_F(TileOffsetTest, ReadsTheEntryWhereTheDirectoryHasIt) {
  QdxHeader header = {};
  header.width = 1000;  // 68 tiles: the directory ends at 784
  header.height = 700;
  std::vector<uint8_t> bytes(784, 0);
  writeInt32(bytes.data() + 764, 0x12345678);  // tile (1, 1) of level 2: index 60 + 1 x 2 + 1
  writeInt32(bytes.data() + 780, 777);         // the last tile, level 6's: index 67
  HostStream* stream = openStream(bytes);
  int32_t offset = 0, position = 0;
  ASSERT_EQ(readTileOffset(header, stream, 2, 1, 1, &offset), kOk);
  EXPECT_EQ(offset, 0x12345678);
  ASSERT_EQ(stream->table->getPosition(stream, &position), kOk);
  EXPECT_EQ(position, 768);
  ASSERT_EQ(readTileOffset(header, stream, 6, 0, 0, &offset), kOk);
  EXPECT_EQ(offset, 777);
  // A directory the stream ends inside: the read comes back short.
  HostStream* cut = openStream(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 766));
  EXPECT_EQ(readTileOffset(header, cut, 2, 1, 1, &offset), kErrOutOfMemory);
}

}  // namespace
