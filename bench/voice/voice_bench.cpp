// Dictation latency benchmark (not a test). The real program under Xvfb with
// a private PulseAudio sine source and the generated model: the voice hotkey
// is held through XTest and released, and the time from the release to the
// text arriving in another X window (pasted by the page through voice_paste)
// is set beside the helper's own transcription time for the very same
// recording. The recording is copied from the program's temporary file while
// it exists and transcribed again, right after each run, by a helper started
// directly and already loaded, as the program's helper is. Also the helper's
// start time (process start to model loaded).
//
//   vantle_bench_voice [runs] [hold-ms]     (default 7 runs, 1500 ms)
//
// Needs a build with VANTLE_TEST_HOOKS and the speech helper; use a release
// build for figures that mean something.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>

#include "voice/desk.h"

using namespace vantle::voice_desk;

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load_average() {
  std::string s = slurp("/proc/loadavg");
  return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

[[noreturn]] void die(const std::string& why) {
  std::cerr << "bench_voice: " << why << "\n";
  std::exit(1);
}

// Copies every recording the program writes, as soon as it is closed.
class ClipCatcher {
 public:
  ClipCatcher(const fs::path& data, const fs::path& into) : data_(data), into_(into) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || inotify_add_watch(fd_, data.c_str(), IN_CLOSE_WRITE) < 0)
      die("inotify on the data folder failed");
    thread_ = std::thread([this] { run(); });
  }
  ~ClipCatcher() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::vector<fs::path> clips() {
    std::lock_guard lk(mu_);
    return clips_;
  }

 private:
  void run() {
    alignas(inotify_event) char buf[4096];
    while (!stop_) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        std::string name = ev->len ? ev->name : "";
        if (name.starts_with("voice-rec-") && name.ends_with(".f32")) {
          std::lock_guard lk(mu_);
          fs::path to = into_ / ("clip-" + std::to_string(clips_.size()) + ".f32");
          std::error_code ec;
          fs::copy_file(data_ / name, to, ec);
          if (!ec) clips_.push_back(to);
        }
        p += sizeof(inotify_event) + ev->len;
      }
    }
  }
  fs::path data_, into_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<fs::path> clips_;
};

// A speech helper driven directly over its pipes, one command line at a time.
class Helper {
 public:
  explicit Helper(const fs::path& exe) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) die("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // A session of its own, as the program starts its helper: with the
      // kernel's autogroups, the same share of the processor as that one.
      setsid();
      dup2(in[0], 0);
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~Helper() {
    std::fclose(to_);
    std::fclose(from_);
    int st;
    waitpid(pid_, &st, 0);
  }
  json ask(const json& cmd) {
    std::string line = cmd.dump() + "\n";
    std::fputs(line.c_str(), to_);
    std::fflush(to_);
    std::string answer;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) answer.push_back(char(c));
    json a = json::parse(answer, nullptr, false);
    if (!a.is_object() || a.value("ok", false) != true)
      die("helper: " + cmd.dump() + " -> " + answer);
    return a;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

bool avx2_set() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("f16c") && __builtin_cpu_supports("bmi2");
}

struct Run {
  double pasted = 0;  // key release → text in the other window
  double text = 0;    // key release → voice-text event seen on the control socket
  double helper = 0;  // the helper's own time for the same clip
  std::size_t samples = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  int hold = argc > 2 ? std::atoi(argv[2]) : 1500;
  std::string load_before = load_average();

  Scratch scratch;
  Pulse pulse(scratch / "pulse");
  if (!pulse.up()) die("pulseaudio did not start:\n" + pulse.log());
  Session session;
  fs::path data = scratch / "data";
  prepare_data(data, VOICE_MODEL_A);
  fs::create_directories(scratch / "clips");
  App app(session, VANTLE_PROGRAM, {{"PULSE_SERVER", pulse.server()}}, data);
  app.start();
  if (!app.wait_page()) die("the page never came up:\n" + app.stderr_text());
  auto events = app.subscribe();
  PasteTarget target(session, PASTE_TARGET, scratch.path());
  if (!target.window()) die("the paste receiver did not start");
  ClipCatcher catcher(data, scratch / "clips");

  Display* x = XOpenDisplay(session.display().c_str());
  if (!x) die("no X display");
  KeyCode alt = XKeysymToKeycode(x, XK_Alt_L), q = XKeysymToKeycode(x, XK_q);

  // The helper alone: start to loaded model; one more stays loaded and
  // transcribes each recording right after the program did, so both see the
  // same load on the machine.
  fs::path exe = fs::path(VANTLE_PROGRAM).parent_path() /
                 (avx2_set() ? "vantle-voice-avx2" : "vantle-voice-sse");
  std::vector<double> starts;
  for (int i = 0; i < 5; ++i) {
    double t0 = now_ms();
    Helper h(exe);
    h.ask({{"cmd", "load"}, {"model", VOICE_MODEL_A}});
    starts.push_back(now_ms() - t0);
  }
  Helper floor_helper(exe);
  floor_helper.ask({{"cmd", "load"}, {"model", VOICE_MODEL_A}});

  // The first run starts and loads the program's helper; it is reported on its own.
  std::vector<Run> measured;
  double cold = 0;
  for (int i = 0; i <= runs; ++i) {
    events->clear();
    XTestFakeKeyEvent(x, alt, True, 0);
    XTestFakeKeyEvent(x, q, True, 0);
    XSync(x, False);
    if (!events->wait_for("voice-state", 10s,
                          [](const json& p) { return p["state"] == "listening"; }))
      die("the hotkey started no recording:\n" + app.stderr_text());
    std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    XTestFakeKeyEvent(x, q, False, 0);
    XTestFakeKeyEvent(x, alt, False, 0);
    XSync(x, False);
    double released = now_ms(), text_at = 0;
    std::optional<std::string> text;
    while (!text && now_ms() - released < 300000) {
      if (!text_at && !events->seen("voice-text").empty()) text_at = now_ms();
      text = target.wait(1ms);
    }
    double pasted = now_ms();
    if (!text) die("nothing was pasted:\n" + app.stderr_text());
    Run r;
    r.pasted = pasted - released;
    r.text = (text_at ? text_at : pasted) - released;
    events->wait_for("voice-state", 10s, [](const json& p) { return p["state"] == "idle"; });
    for (int k = 0; k < 500 && catcher.clips().size() < std::size_t(i) + 1; ++k)
      std::this_thread::sleep_for(10ms);
    auto clips = catcher.clips();
    if (clips.size() != std::size_t(i) + 1)
      die("the recording of run " + std::to_string(i) + " was not caught");
    if (i == 0) {
      cold = r.pasted;
    } else {
      double t0 = now_ms();
      floor_helper.ask({{"cmd", "transcribe"}, {"audio", clips[i].string()}, {"lang", "en"}});
      r.helper = now_ms() - t0;
      r.samples = fs::file_size(clips[i]) / 4;
      measured.push_back(r);
    }
    std::fprintf(stderr, "run %d: %.0f ms, helper alone %.0f ms%s\n", i, r.pasted, r.helper,
                 i == 0 ? " (starts the helper)" : "");
  }
  XCloseDisplay(x);

  std::vector<double> pasted, text, helper, added, ratio, paste_only;
  std::printf("%-4s %9s %12s %14s %12s %10s\n", "run", "clip s", "helper ms", "release→text",
              "→pasted ms", "added");
  for (std::size_t i = 0; i < measured.size(); ++i) {
    const Run& r = measured[i];
    std::printf("%-4zu %9.2f %12.0f %14.0f %12.0f %9.1f%%\n", i + 1, double(r.samples) / 16000.0,
                r.helper, r.text, r.pasted, (r.pasted / r.helper - 1) * 100);
    pasted.push_back(r.pasted);
    text.push_back(r.text);
    helper.push_back(r.helper);
    added.push_back(r.pasted - r.helper);
    paste_only.push_back(r.pasted - r.text);
    ratio.push_back(r.pasted / r.helper - 1);
  }
  std::printf("\nmedians over %d runs (hold %d ms):\n", runs, hold);
  std::printf("  helper alone, same clip (floor)  %7.0f ms\n", median(helper));
  std::printf("  release → voice-text             %7.0f ms\n", median(text));
  std::printf("  release → text pasted            %7.0f ms\n", median(pasted));
  std::printf("  voice-text → pasted (page, paste) %6.0f ms\n", median(paste_only));
  std::printf(
      "  added by the program            %+7.0f ms  (%+.1f %% of the helper's time; goal ≤ 5 %%)\n",
      median(added), median(ratio) * 100);
  std::printf("  first dictation (helper start)   %7.0f ms\n", cold);
  std::printf("  helper start to model loaded     %7.0f ms  (%s, median of 5)\n", median(starts),
              exe.filename().c_str());
  std::printf("load average before %s, after %s\n", load_before.c_str(), load_average().c_str());
  return 0;
}
