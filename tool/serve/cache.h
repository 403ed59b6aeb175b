// Encoded tiles kept for the next request: least recently used first out,
// within a bound of bytes. Safe from several threads at once: a large cache
// is cut into shards by key, each with its own lock and its share of the
// bound, so that many clients do not queue on one lock.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct CachedTile {
  std::string body;
  std::string etag;
};

class TileCache {
 public:
  explicit TileCache(size_t maxBytes);

  std::shared_ptr<const CachedTile> find(const std::string& key);
  // A tile larger than its shard's bound is not kept.
  void insert(const std::string& key, std::shared_ptr<const CachedTile> tile);
  size_t bytes() const;

 private:
  using Order = std::list<std::string>;  // most recently used first
  struct Entry {
    std::shared_ptr<const CachedTile> tile;
    Order::iterator place;
    size_t bytes;
  };
  struct Shard {
    mutable std::mutex mutex;
    Order order;
    std::unordered_map<std::string, Entry> entries;
    size_t bytes = 0;
  };

  Shard& shardOf(const std::string& key);
  void evictTo(Shard& shard, size_t limit);

  size_t shardBytes_;
  std::vector<std::unique_ptr<Shard>> shards_;
};
