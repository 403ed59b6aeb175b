/*
 * The map finds an entry and the list orders keys by last use; the two change together under one
 * lock.
 */
#include "tool/serve_cache.h"

namespace {

// What an entry costs besides its body: key (twice), etag, nodes and counts.
size_t entryBytes(const std::string& key, const CachedTile& tile) {
  constexpr size_t kOverhead = 160;
  return tile.body.size() + tile.etag.size() + 2 * key.size() + kOverhead;
}

}  // namespace

std::shared_ptr<const CachedTile> TileCache::find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  // splice moves the node itself, so the iterator kept in the entry stays valid.
  order_.splice(order_.begin(), order_, found->second.place);
  return found->second.tile;
}

void TileCache::insert(const std::string& key, std::shared_ptr<const CachedTile> tile) {
  size_t bytes = entryBytes(key, *tile);
  // Besides refusing the tile, this keeps maxBytes_ - bytes below from wrapping round.
  if (bytes > maxBytes_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    // Another thread made the same tile meanwhile: keep the one already there.
    order_.splice(order_.begin(), order_, found->second.place);
    return;
  }
  evictTo(maxBytes_ - bytes);
  order_.push_front(key);
  entries_.emplace(key, Entry{std::move(tile), order_.begin(), bytes});
  bytes_ += bytes;
}

size_t TileCache::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

// Called with mutex_ held. Takes keys from the back, the least recently used, until at most
// `limit` bytes remain.
void TileCache::evictTo(size_t limit) {
  while (bytes_ > limit && !order_.empty()) {
    auto found = entries_.find(order_.back());
    bytes_ -= found->second.bytes;
    entries_.erase(found);
    order_.pop_back();
  }
}
