// Microphone capture through a private PulseAudio daemon with a 440 Hz sine
// source as its default input.
#include "platform/linux/audio_pulse.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Runs the daemon as a child process for as long as the object lives. The constructor returns once
// the socket appears or the wait runs out, so a test must ask up() before it uses server().
class PulseDaemon {
 public:
  PulseDaemon() {
    runtime_ = dir_.path();
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    pid_ = fork();
    // The variables are set in the child only, so the test process keeps its own environment.
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      setenv("HOME", runtime_.c_str(), 1);
      freopen("/dev/null", "w", stderr);
      // With -n no startup script is read, so the daemon has just the modules named here and the
      // sine is its one real source. The idle time of -1 keeps it running without clients.
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--disallow-exit", "--use-pid-file=no", "--log-target=stderr", "-L",
             "module-native-protocol-unix auth-anonymous=1", "-L",
             "module-sine-source source_name=sine rate=16000 frequency=440", "-L",
             "module-always-sink", static_cast<char*>(nullptr));
      // Reached only if the program could not be started. _exit skips the exit handlers and
      // buffered output copied from the test process; the socket then never appears and up() stays
      // false.
      _exit(127);
    }
    socket_ = runtime_ / "pulse" / "native";
    // At most 500 waits of 10 ms, about five seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i)
      std::this_thread::sleep_for(10ms);
  }
  ~PulseDaemon() {
    // The daemon is ended and reaped before dir_, which holds its socket, is destroyed.
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
  }
  bool up() const { return std::filesystem::exists(socket_); }
  std::string server() const { return "unix:" + socket_.string(); }

 private:
  vantle::test::TempDir dir_;
  std::filesystem::path runtime_, socket_;
  pid_t pid_ = -1;
};

TEST(PulseCapture, ReadsTheDefaultSourceAsMonoFloat) {
  PulseDaemon pulse;
  if (!pulse.up()) GTEST_SKIP() << "pulseaudio did not start";
  // Set before the capture object exists, so it connects to the private daemon and not to the
  // desktop's own.
  setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  vantle::shell::PulseAudioCapture mic;
  ASSERT_TRUE(mic.has_default_input());
  auto cfg = mic.default_input_config();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->rate, 16000u);
  EXPECT_EQ(cfg->channels, 1u);
  std::mutex mu;
  std::vector<float> got;
  auto stream = mic.start(
      *cfg,
      [&](const void* data, std::size_t frames) {
        // Samples may arrive on another thread while the test sleeps.
        std::lock_guard lk(mu);
        auto* f = static_cast<const float*>(data);
        // One channel makes a frame a single float, so frames is also the number of samples.
        got.insert(got.end(), f, f + frames);
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error().text;
  // 0.7 s at 16000 Hz is 11200 samples. The test needs 8000, which leaves 0.2 s for the stream to
  // start.
  std::this_thread::sleep_for(700ms);
  stream->reset();
  std::lock_guard lk(mu);
  ASSERT_GE(got.size(), 8000u);
  // A 440 Hz sine: about 880 zero crossings a second, a clear amplitude.
  std::size_t n = 8000, crossings = 0;
  float peak = 0;
  // Only the last 8000 samples count, half a second, so a quiet start does no harm. Two crossings
  // per period give 440 × 2 × 0.5 = 440.
  for (std::size_t i = got.size() - n + 1; i < got.size(); ++i) {
    if ((got[i - 1] < 0) != (got[i] < 0)) ++crossings;
    peak = std::max(peak, std::fabs(got[i]));
  }
  EXPECT_NEAR(static_cast<double>(crossings), 440.0, 20.0);
  EXPECT_GT(peak, 0.05f);
  unsetenv("PULSE_SERVER");
}

TEST(PulseCapture, NoServerMeansNoMicrophone) {
  vantle::test::TempDir dir;
  // Nothing listens at this path, so the connection fails without touching a real server.
  setenv("PULSE_SERVER", ("unix:" + (dir / "none").string()).c_str(), 1);
  vantle::shell::PulseAudioCapture mic;
  EXPECT_FALSE(mic.has_default_input());
  unsetenv("PULSE_SERVER");
}

}  // namespace
