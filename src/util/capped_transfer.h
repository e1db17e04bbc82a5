#pragma once
// What an HTTP transfer has taken in, guarded two ways: a body past the cap
// is dropped and ends the transfer, and a stretch with no byte moving either
// way for the silence limit ends it too. Plain types: each HTTP client hands
// its libcurl write and progress callbacks straight to `take` and `alive`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

struct CappedTransfer {
  using Clock = std::chrono::steady_clock;

  std::string body;
  std::size_t max_body = 0;
  bool body_too_large = false;
  Clock::duration silence_limit{};
  Clock::time_point last_activity = Clock::now();
  std::int64_t last_down = 0;
  std::int64_t last_up = 0;
  bool silent_too_long = false;

  // The body's next piece; false (the body freed) when it would pass the cap.
  bool take(std::string_view piece);
  // The bytes moved so far each way; false once neither count moved for the
  // silence limit.
  bool alive(std::int64_t down, std::int64_t up, Clock::time_point now = Clock::now());
};

}  // namespace vantle
