/*
 * Hands each connection to a worker thread, or to one refusing thread when the workers are all
 * spoken for. enqueue picks the queue under the lock, and serve runs on every pool thread, taking
 * from the queue its role fixes.
 */
#include "tool/serve/connections.h"

namespace {

thread_local bool tRefusing = false;

}  // namespace

ConnectionPool::ConnectionPool(size_t maxConnections) : maxConnections_(maxConnections) {
  for (size_t i = 0; i < maxConnections; ++i) threads_.emplace_back([this] { serve(false); });
  threads_.emplace_back([this] { serve(true); });
}

ConnectionPool::~ConnectionPool() { shutdown(); }

bool ConnectionPool::refusing() { return tRefusing; }

void ConnectionPool::enqueue(std::function<void()> connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Waiting connections count too: with a bound of 2, one running and one waiting send a third
    // to refused_.
    if (busy_ + waiting_.size() < maxConnections_) {
      waiting_.push_back(std::move(connection));
    } else {
      refused_.push_back(std::move(connection));
    }
  }
  // Workers and refuser wait on the same condition, so waking just one could wake the wrong one.
  ready_.notify_all();
}

void ConnectionPool::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  ready_.notify_all();
  // Joined without the lock, which the threads need to finish.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

// Runs connections until shut down and nothing is left to run.
void ConnectionPool::serve(bool refuser) {
  tRefusing = refuser;
  std::deque<std::function<void()>>& queue = refuser ? refused_ : waiting_;
  for (;;) {
    std::function<void()> connection;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue.empty(); });
      // Empty here means stopping; connections still queued are run first.
      if (queue.empty()) return;
      connection = std::move(queue.front());
      queue.pop_front();
      if (!refuser) ++busy_;
    }
    connection();
    if (!refuser) {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
  }
}
