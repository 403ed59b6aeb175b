// The tile cache: its order, and its bound whether it is one shard or many.
#include <gtest/gtest.h>

#include "tool/serve/cache.h"

namespace {

std::shared_ptr<const CachedTile> tileOf(size_t bytes) {
  auto tile = std::make_shared<CachedTile>();
  tile->body.assign(bytes, 'x');
  return tile;
}

TEST(TileCache, KeepsTheMostRecentlyUsedWithinItsBytes) {
  TileCache cache(3000);
  cache.insert("a", tileOf(1000));
  cache.insert("b", tileOf(1000));
  ASSERT_TRUE(cache.find("a"));  // now b is the oldest
  cache.insert("c", tileOf(1000));
  EXPECT_TRUE(cache.find("a"));
  EXPECT_FALSE(cache.find("b"));
  EXPECT_TRUE(cache.find("c"));
  EXPECT_LE(cache.bytes(), 3000u);
  cache.insert("huge", tileOf(5000));
  EXPECT_FALSE(cache.find("huge"));
  EXPECT_TRUE(cache.find("a"));
  TileCache none(0);
  none.insert("a", tileOf(1));
  EXPECT_FALSE(none.find("a"));
  EXPECT_EQ(none.bytes(), 0u);
}

// 100 MiB of tiles through a 64 MiB cache of several shards: the bound
// holds, and the shards fill to near it.
TEST(TileCache, ShardsKeepTheWholeBound) {
  const size_t bound = size_t(64) << 20;
  TileCache cache(bound);
  for (int i = 0; i < 1000; ++i) cache.insert("tile " + std::to_string(i), tileOf(100 << 10));
  EXPECT_LE(cache.bytes(), bound);
  EXPECT_GE(cache.bytes(), bound - bound / 8);
  EXPECT_TRUE(cache.find("tile 999"));
  EXPECT_FALSE(cache.find("tile 0"));
}

}  // namespace
