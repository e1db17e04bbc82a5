// Microphone capture through WASAPI under Wine, whose PulseAudio driver
// reads a private PulseAudio daemon with a 440 Hz sine source.
#include "platform/windows/audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vantle::win {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;

TEST(PulseWasapi, ReadsTheDefaultInputAsMonoFloat) {
  WasapiCapture audio;
  ASSERT_TRUE(audio.has_default_input());
  auto mix = audio.default_input_config();
  ASSERT_TRUE(mix) << mix.error();
  EXPECT_GE(mix->channels, 1);
  EXPECT_GT(mix->rate, 0u);

  // These locals come before the stream, so if a later ASSERT returns early the stream is
  // destroyed first, while everything its callbacks capture by reference still exists.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<float> samples;
  std::string failure;
  platform::InputConfig cfg{1, 16000, SampleFormat::F32, "f32"};
  auto stream = audio.start(
      cfg,
      [&](const void* data, std::size_t frames) {
        std::lock_guard lk(mu);
        auto* f = static_cast<const float*>(data);
        samples.insert(samples.end(), f, f + frames);
        cv.notify_all();
      },
      [&](const std::string& text) {
        std::lock_guard lk(mu);
        failure = text;
        cv.notify_all();
      });
  ASSERT_TRUE(stream) << stream.error().text;
  {
    std::unique_lock lk(mu);
    // One second of mono sound at 16000 Hz is 16000 samples. A reported failure ends the wait too,
    // so its text shows up below instead of a timeout.
    ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return samples.size() >= 16000 || !failure.empty(); }));
    ASSERT_EQ(failure, "");
  }
  stream->reset();
  // A sine of 440 Hz crosses zero about 880 times a second; skip the start.
  std::lock_guard lk(mu);
  // At 16 kHz, 4000 samples are a quarter of a second and the 8000 taken are half a second. The
  // wait above makes index 12000 reachable.
  std::vector<float> second(samples.begin() + 4000, samples.begin() + 12000);  // half a second
  float peak = 0;
  int crossings = 0;
  for (std::size_t i = 1; i < second.size(); ++i) {
    peak = std::max(peak, std::fabs(second[i]));
    // Zero counts as positive, so -0.1, 0, 0.1 is one crossing, not two.
    if ((second[i - 1] < 0) != (second[i] < 0)) ++crossings;
  }
  EXPECT_GT(peak, 0.01f);
  // Half of 880 is 440, and the tolerance accepts 400 to 480.
  EXPECT_NEAR(crossings, 440, 40);
}

TEST(PulseWasapi, UnsupportedFormatIsABuildError) {
  WasapiCapture audio;
  auto r = audio.start(
      {1, 16000, SampleFormat::U16, "u16"}, [](const void*, std::size_t) {},
      [](const std::string&) {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().building);
}

}  // namespace
}  // namespace vantle::win
