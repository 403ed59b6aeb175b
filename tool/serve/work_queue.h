// Threads that run jobs in the order they come, from one queue, so that long
// work is spread over all of them whichever connection brought it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkQueue {
 public:
  explicit WorkQueue(unsigned threads);
  ~WorkQueue() { finish(); }

  // After finish() has begun, a job runs at once on the caller's thread.
  void push(std::function<void()> job);
  // Runs what is queued, then ends the threads.
  void finish();

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool finishing_ = false;
  std::vector<std::thread> threads_;
};
