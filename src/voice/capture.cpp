/*
 * Records from the default microphone until a stop signal or a time limit, then hands the samples
 * over as mono. The audio callback appends to a shared buffer under its mutex, while the calling
 * thread wakes about every 50 ms to work out a level from the newest samples. The result is set
 * once on each path, with an error text or the recording, and the stream is ended before the
 * buffer is moved out.
 */
#include "voice/capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "util/tr.h"

namespace vantle::voice {

float window_level(const float* samples, std::size_t n) {
  if (n == 0) return 0.0f;
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // A NaN would pass through clamp and spoil the whole sum; a skipped sample still counts in n,
    // as silence.
    if (!std::isfinite(samples[i])) continue;
    float s = std::clamp(samples[i], -1.0f, 1.0f);
    sum += s * s;
  }
  // An RMS of 0.1 gives 0.6; from 1/6 upward the level stays at 1.
  return std::min(1.0f, 6.0f * std::sqrt(sum / static_cast<float>(n)));
}

void append_mono(std::vector<float>& out, const void* data, std::size_t frames,
                 std::uint16_t channels, platform::SampleFormat format, std::size_t cap) {
  if (out.size() >= cap || channels == 0) return;
  std::size_t room = cap - out.size();
  std::size_t take = std::min(frames, room);
  for (std::size_t f = 0; f < take; ++f) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) {
      // Samples are interleaved: with two channels, frame 3 uses indexes 6 and 7, and their mean
      // becomes one mono sample.
      std::size_t i = f * channels + c;
      float v = 0.0f;
      switch (format) {
        case platform::SampleFormat::F32:
          v = static_cast<const float*>(data)[i];
          break;
        case platform::SampleFormat::I16:
          v = static_cast<float>(static_cast<const std::int16_t*>(data)[i]) / 32768.0f;
          break;
        case platform::SampleFormat::U16:
          // Unsigned samples rest at 32768: 0 gives -1 and 32768 gives 0.
          v = (static_cast<float>(static_cast<const std::uint16_t*>(data)[i]) - 32768.0f) /
              32768.0f;
          break;
        case platform::SampleFormat::Other:
          break;
      }
      sum += v;
    }
    out.push_back(sum / static_cast<float>(channels));
  }
}

void capture_microphone(platform::AudioCapture& audio, CaptureRequest req) {
  if (!audio.has_default_input()) {
    req.result->set(fail(tr("Микрофон не найден", "No microphone found")));
    return;
  }
  auto cfg = audio.default_input_config();
  if (!cfg) {
    req.result->set(fail(fmt::format(
        fmt::runtime(tr("Микрофон недоступен: {}", "The microphone is unavailable: {}")),
        cfg.error())));
    return;
  }
  if (cfg->format == platform::SampleFormat::Other) {
    req.result->set(fail(fmt::format(fmt::runtime(tr("Формат микрофона {} не поддерживается",
                                                     "Microphone format {} is not supported")),
                                     cfg->format_name)));
    return;
  }
  struct Buffer {
    std::mutex mu;
    std::vector<float> samples;
  };
  auto buf = std::make_shared<Buffer>();
  const std::uint32_t rate = cfg->rate;
  // Counts whole seconds: 16000 Hz and 60 s give room for 960000 samples, and append_mono drops
  // what comes after.
  const std::size_t cap =
      static_cast<std::size_t>(rate) *
      static_cast<std::size_t>(
          std::chrono::duration_cast<std::chrono::seconds>(req.max_length).count());
  // Room for 30 seconds up front, so the callback need not reallocate under the lock until then.
  buf->samples.reserve(static_cast<std::size_t>(rate) * 30);
  const std::uint16_t channels = cfg->channels;
  const platform::SampleFormat format = cfg->format;
  auto log_warn = req.log_warn;
  auto stream = audio.start(
      *cfg,
      [buf, channels, format, cap](const void* data, std::size_t frames) {
        std::lock_guard lk(buf->mu);
        append_mono(buf->samples, data, frames, channels, format, cap);
      },
      [log_warn](const std::string& text) {
        if (log_warn) log_warn(fmt::format("микрофон: {}", text));
      });
  if (!stream) {
    if (stream.error().building)
      req.result->set(fail(fmt::format(
          fmt::runtime(tr("Микрофон недоступен: {}", "The microphone is unavailable: {}")),
          stream.error().text)));
    else
      req.result->set(fail(stream.error().text));
    return;
  }

  using namespace std::chrono;
  auto deadline = steady_clock::now() + req.max_length;
  float last_level = 0.0f;
  std::size_t previous_end = 0;
  auto last_data = steady_clock::now();
  for (;;) {
    auto now = steady_clock::now();
    if (now >= deadline) break;
    auto wait = std::min<steady_clock::duration>(deadline - now, milliseconds(50));
    // Waits at least 1 ms, because a remainder below that would be cut to 0.
    if (req.stop->wait_for(std::max(milliseconds(1), duration_cast<milliseconds>(wait)))) break;
    now = steady_clock::now();
    float level;
    std::size_t end;
    {
      std::lock_guard lk(buf->mu);
      std::size_t n = buf->samples.size();
      // A lack of new samples for under 150 ms is taken as a gap between callbacks, and the level
      // stands. After that end equals previous_end, the window is empty and the level falls to 0.
      if (n == previous_end && now - last_data < milliseconds(150)) continue;
      if (n != previous_end) {
        last_data = now;
        end = n;
      } else {
        end = previous_end;
      }
      // The window is at most the last 1/20 s, 2400 samples at 48000 Hz, and holds nothing already
      // measured.
      std::size_t back = rate / 20;
      std::size_t start = std::max(previous_end, end > back ? end - back : 0);
      level = window_level(buf->samples.data() + start, end - start);
    }
    if (std::fabs(level - last_level) >= 0.01f) {
      if (req.emit_level) req.emit_level(level);
      last_level = level;
    }
    previous_end = end;
  }
  stream->reset();  // no callback runs after this
  Recording rec;
  {
    std::lock_guard lk(buf->mu);
    rec.samples = std::move(buf->samples);
    buf->samples.clear();
  }
  rec.rate = rate;
  req.result->set(std::move(rec));
}

}  // namespace vantle::voice
