#pragma once
// The async runtime: commands that wait run here, never on the UI thread.
// Grows on demand (a drag or a slow request must not starve the others) up
// to a fixed limit; idle workers wait for the next task.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantle::app {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads = 32);
  ~ThreadPool();  // finishes queued tasks, joins the workers
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> task);
  std::size_t threads() const;

 private:
  void worker();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  std::size_t max_;
  bool stop_ = false;
};

}  // namespace vantle::app
