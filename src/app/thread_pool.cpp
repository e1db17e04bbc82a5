/*
 * Runs submitted tasks, oldest first, on threads started as needed; one mutex guards the queue,
 * the worker list, the idle count and the stop flag.
 */
#include "app/thread_pool.h"

#include <exception>

namespace vantle::app {

ThreadPool::ThreadPool(std::size_t max_threads) : max_(max_threads ? max_threads : 1) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::submit(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(task));
    // A notified worker counts as idle until it wakes, so idle is compared with the queue length:
    // one idle and two queued starts another thread.
    if (idle_ < queue_.size() && workers_.size() < max_)
      workers_.emplace_back([this] { worker(); });
  }
  cv_.notify_one();
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lk(mu_);
  return workers_.size();
}

void ThreadPool::worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      ++idle_;
      cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      --idle_;
      // An empty queue here means stop was set, so queued tasks still run first.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace vantle::app
