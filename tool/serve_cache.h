// Encoded tiles kept for the next request: least recently used first out,
// within a bound of bytes. Safe from several threads at once.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

struct CachedTile {
  std::string body;
  std::string etag;
};

class TileCache {
 public:
  explicit TileCache(size_t maxBytes) : maxBytes_(maxBytes) {}

  std::shared_ptr<const CachedTile> find(const std::string& key);
  // A tile larger than the whole bound is not kept.
  void insert(const std::string& key, std::shared_ptr<const CachedTile> tile);
  size_t bytes() const;

 private:
  using Order = std::list<std::string>;  // most recently used first
  struct Entry {
    std::shared_ptr<const CachedTile> tile;
    Order::iterator place;
    size_t bytes;
  };

  void evictTo(size_t limit);

  const size_t maxBytes_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string, Entry> entries_;
  size_t bytes_ = 0;
};
