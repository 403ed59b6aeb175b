// The server's threads: one per open connection up to a bound, as the HTTP
// library serves a connection on one thread for as long as it is kept alive.
// A connection beyond the bound is answered by one more thread with 503 and
// closed, so the number of connections held open stays bounded.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ConnectionPool : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(size_t maxConnections);
  ~ConnectionPool() override;

  void enqueue(std::function<void()> connection) override;
  void shutdown() override;

  // True on the thread that is answering a connection beyond the bound.
  static bool refusing();

 private:
  void serve(bool refuser);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> waiting_, refused_;
  size_t maxConnections_;
  size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
