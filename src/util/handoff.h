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
  // Like wait_for, but moves a large value out instead of copying it; the
  // hand-off stays set.
  std::optional<T> take_for(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return value_.has_value(); })) return std::nullopt;
    return std::move(value_);
  }
  bool has_value() const {
    std::lock_guard lk(mu_);
    return value_.has_value();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace vantle
