#pragma once
// One recording of the microphone: mono float samples at the device rate,
// a level every 50 ms, stopped by a signal or after 120 s.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio.h"
#include "util/handoff.h"
#include "util/result.h"

namespace vantle::voice {

struct Recording {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};

// Set once to end a recording; waits wake at once.
class StopSignal {
 public:
  void stop() {
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  // true when stopped (now or during the wait).
  bool wait_for(std::chrono::milliseconds d) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

using CaptureResult = Result<Recording>;

struct CaptureRequest {
  std::shared_ptr<Handoff<CaptureResult>> result;
  std::shared_ptr<StopSignal> stop;
  std::function<void(float level)> emit_level;
  std::function<void(const std::string&)> log_warn;
  std::chrono::milliseconds max_length{120'000};
};

// Body of the capture thread.
void capture_microphone(platform::AudioCapture& audio, CaptureRequest req);

// The meter: the loudness of one window of new samples.
float window_level(const float* samples, std::size_t n);

// Appends one block of interleaved samples as mono, up to `cap` samples.
void append_mono(std::vector<float>& out, const void* data, std::size_t frames,
                 std::uint16_t channels, platform::SampleFormat format, std::size_t cap);

}  // namespace vantle::voice
