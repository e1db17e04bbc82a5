#pragma once
// One value handed from one thread to another. (std::promise trips a false
// vptr report of the sanitizers across libstdc++.so.)
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace vantle {

template <typename T>
class Handoff {
 public:
  void set(T v) {
    std::lock_guard lk(mu_);
    if (value_) return;
    value_.emplace(std::move(v));
    cv_.notify_all();
  }
  std::optional<T> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return value_.has_value(); });
    return value_;
  }
  T wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return value_.has_value(); });
    return *value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace vantle
