/*
 * Records the default microphone as 32-bit float samples through PulseAudio's blocking simple API.
 * start() opens a record stream and hands it to a PulseStream, whose own thread reads blocks of a
 * twentieth of a second and passes each one to the data callback. Both callbacks therefore run on
 * that thread, not on the caller's. Destroying the stream object stops and joins the thread before
 * the connection is freed.
 */
#include "platform/linux/audio_pulse.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vantle::shell {
namespace {

// 16 kHz mono float: the server resamples and mixes down whatever the source is.
constexpr std::uint32_t kRate = 16000;
constexpr std::uint8_t kChannels = 1;

pa_simple* open_record(std::uint32_t rate, std::uint8_t channels, int* err) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = rate;
  spec.channels = channels;
  pa_buffer_attr attr{};
  // All ones leaves the upper limit of the buffer to the server.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // At 16000 Hz mono this is 16000 * 1 * 4 / 20 = 3200 bytes, the same 800 frames that one read in
  // PulseStream asks for.
  attr.fragsize = static_cast<std::uint32_t>(rate * channels * sizeof(float) / 20);  // 50 ms
  return pa_simple_new(nullptr, "Vantle", PA_STREAM_RECORD, nullptr, "dictation", &spec, nullptr,
                       &attr, err);
}

class PulseStream final : public platform::InputStream {
 public:
  PulseStream(pa_simple* s, std::uint32_t frames_per_read, std::uint8_t channels,
              platform::AudioCapture::DataCallback data,
              platform::AudioCapture::ErrorCallback error)
      : s_(s) {
    thread_ = std::thread(
        [this, frames_per_read, channels, data = std::move(data), error = std::move(error)] {
          std::vector<float> buf(static_cast<std::size_t>(frames_per_read) * channels);
          // A read blocks until the buffer is full, so a stop request is noticed only after the
          // block in progress.
          while (!stop_.load()) {
            int err = 0;
            if (pa_simple_read(s_, buf.data(), buf.size() * sizeof(float), &err) < 0) {
              error(pa_strerror(err));
              return;  // the stream delivers nothing more
            }
            // The count is in frames, not samples: with two channels the buffer holds twice as
            // many floats.
            data(buf.data(), frames_per_read);
          }
        });
  }
  ~PulseStream() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pa_simple_free(s_);
  }

 private:
  pa_simple* s_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

bool PulseAudioCapture::has_default_input() {
  int err = 0;
  // Opening a real record stream is the test; it is closed again at once.
  pa_simple* s = open_record(kRate, kChannels, &err);
  if (!s) return false;
  pa_simple_free(s);
  return true;
}

Result<platform::InputConfig> PulseAudioCapture::default_input_config() {
  return platform::InputConfig{kChannels, kRate, platform::SampleFormat::F32, "F32"};
}

std::expected<std::unique_ptr<platform::InputStream>, platform::AudioCapture::StartError>
PulseAudioCapture::start(const platform::InputConfig& cfg, DataCallback data, ErrorCallback error) {
  if (cfg.format != platform::SampleFormat::F32)
    return std::unexpected(StartError{true, "only 32-bit float capture is offered"});
  int err = 0;
  pa_simple* s = open_record(cfg.rate, static_cast<std::uint8_t>(cfg.channels), &err);
  if (!s) return std::unexpected(StartError{true, pa_strerror(err)});
  return std::unique_ptr<platform::InputStream>(
      new PulseStream(s, cfg.rate / 20, static_cast<std::uint8_t>(cfg.channels), std::move(data),
                      std::move(error)));
}

}  // namespace vantle::shell
