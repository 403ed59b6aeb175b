/*
 * Keeps tiles in shards, each a map for lookup and a list for order of use, tied by the list
 * iterator in each entry. find and insert hash the key to a shard, lock it and move a tile they
 * find to the front; insert evicts from the back until a new one fits. Both structures must change
 * together under the shard's lock.
 */
#include "tool/serve/cache.h"

#include <algorithm>
#include <functional>

namespace {

// A shard holds at least this much, so that small caches stay one exact LRU.
constexpr size_t kMinShardBytes = size_t(4) << 20;
constexpr size_t kMaxShards = 16;

// What an entry costs: the body as allocated, key (twice), etag, nodes and counts.
size_t entryBytes(const std::string& key, const CachedTile& tile) {
  constexpr size_t kOverhead = 160;
  return tile.body.capacity() + tile.etag.size() + 2 * key.size() + kOverhead;
}

}  // namespace

TileCache::TileCache(size_t maxBytes) {
  // 32 MiB gives 8 shards of 4 MiB, 1 GiB stops at 16 of 64 MiB, and 1 MiB gets one shard of 1
  // MiB.
  size_t count = std::clamp<size_t>(maxBytes / kMinShardBytes, 1, kMaxShards);
  shardBytes_ = maxBytes / count;
  for (size_t i = 0; i < count; ++i) shards_.push_back(std::make_unique<Shard>());
}

TileCache::Shard& TileCache::shardOf(const std::string& key) {
  return *shards_[std::hash<std::string>()(key) % shards_.size()];
}

std::shared_ptr<const CachedTile> TileCache::find(const std::string& key) {
  Shard& shard = shardOf(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto found = shard.entries.find(key);
  if (found == shard.entries.end()) return nullptr;
  // splice moves the node without invalidating iterators, so the stored place stays right.
  shard.order.splice(shard.order.begin(), shard.order, found->second.place);
  return found->second.tile;
}

void TileCache::insert(const std::string& key, std::shared_ptr<const CachedTile> tile) {
  size_t bytes = entryBytes(key, *tile);
  // This also keeps shardBytes_ - bytes below from wrapping around.
  if (bytes > shardBytes_) return;
  Shard& shard = shardOf(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto found = shard.entries.find(key);
  if (found != shard.entries.end()) {
    // Another thread made the same tile meanwhile: keep the one already there.
    shard.order.splice(shard.order.begin(), shard.order, found->second.place);
    return;
  }
  evictTo(shard, shardBytes_ - bytes);
  shard.order.push_front(key);
  shard.entries.emplace(key, Entry{std::move(tile), shard.order.begin(), bytes});
  shard.bytes += bytes;
}

size_t TileCache::bytes() const {
  size_t total = 0;
  // Shards are locked one after another, so during concurrent inserts the sum may match no single
  // moment.
  for (const auto& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard->mutex);
    total += shard->bytes;
  }
  return total;
}

void TileCache::evictTo(Shard& shard, size_t limit) {
  while (shard.bytes > limit && !shard.order.empty()) {
    auto found = shard.entries.find(shard.order.back());
    shard.bytes -= found->second.bytes;
    shard.entries.erase(found);
    shard.order.pop_back();
  }
}
