#pragma once
// Taking a screenshot: the region-capture tool leaves a picture on the
// clipboard and the clipboard worker saves it into the screenshots folder.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "host/host.h"
#include "host/module.h"
#include "shots/image.h"

namespace vantle::shots {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;

struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Pending {
  std::uint64_t launch_seq = 0;
  Instant deadline;
  bool operator==(const Pending&) const = default;
};
struct Cancelled {
  Instant until;
  bool operator==(const Cancelled&) const = default;
};
using CaptureState = std::variant<Idle, Pending, Cancelled>;

inline constexpr auto kCaptureDeadline = std::chrono::seconds(60);
inline constexpr auto kWorkerPeriod = std::chrono::milliseconds(400);

// "shot-" + local time + "-" + 8 hex + ".png"
std::string shot_file_name(std::chrono::system_clock::time_point t);

class Capture {
 public:
  struct Options {
    std::function<Instant()> now = [] { return SteadyClock::now(); };
    std::chrono::milliseconds read_retry_pause{80};
    std::chrono::milliseconds deadline = kCaptureDeadline;
  };
  explicit Capture(host::Host& h) : Capture(h, Options{}) {}
  Capture(host::Host& h, Options o) : host_(h), opt_(std::move(o)) {}
  // Test builds: VANTLE_TEST_CAPTURE_DEADLINE_MS shortens the deadline for end-to-end runs.
  static Options program_options();

  // start_snipping_tool: opens the tool and marks a capture pending.
  void start();
  // cancel_screenshot.
  void cancel();

  // The worker: the first call of begin_worker fixes the sequence number seen
  // at start-up; pass() is one 400-ms round without the sleep.
  void begin_worker();
  void pass();
  // Starts the plain thread running begin_worker and pass every 400 ms.
  void run_thread();

  // The clipboard sequence number the worker must not take for a new picture.
  std::atomic<std::uint64_t>& ignore_seq() { return ignore_seq_; }
  // copy_shot holds it across its clipboard write.
  std::mutex& lock() { return mu_; }
  CaptureState state() const;

 private:
  bool decide(const CaptureState& s, std::uint64_t seq, Instant now, bool capture_all) const;
  void save_failed(const CaptureState& decided, const std::string& err);  // under mu_
  Result<std::optional<Image>> read_picture();

  host::Host& host_;
  Options opt_;
  mutable std::mutex mu_;
  CaptureState state_ = Idle{};
  std::optional<std::pair<std::uint64_t, Instant>> last_saved_;
  std::atomic<std::uint64_t> ignore_seq_{0};
  std::uint64_t last_seen_ = 0;  // worker thread only
};

// The capture of a module made by make_module (null for another module).
Capture* module_capture(host::Module& m);

}  // namespace vantle::shots
