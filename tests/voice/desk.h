#pragma once
// What the voice end-to-end test and the voice benchmark start the real
// program with: a private PulseAudio daemon whose default input is a 440 Hz
// sine, a data folder with dictation on and a generated model in place of
// "base", and a plain X window that receives the paste.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "e2e/harness.h"

namespace vantle::voice_desk {

using namespace vantle::e2e;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Pulse {
 public:
  explicit Pulse(const fs::path& runtime) : runtime_(runtime) {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", runtime_.string()},
                                           {"HOME", runtime_.string()}};
    if (const char* p = std::getenv("PATH")) env["PATH"] = p;
    daemon_ = Child({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                     "--use-pid-file=no", "--log-target=stderr", "-L",
                     "module-native-protocol-unix auth-anonymous=1", "-L",
                     "module-sine-source source_name=sine rate=16000 frequency=440", "-L",
                     "module-always-sink"},
                    env, runtime_ / "pulse.log");
    for (int i = 0; i < 1000 && !up(); ++i) std::this_thread::sleep_for(10ms);
  }
  bool up() const { return fs::exists(socket()); }
  fs::path socket() const { return runtime_ / "pulse" / "native"; }
  std::string server() const { return "unix:" + socket().string(); }
  std::string log() const { return slurp(runtime_ / "pulse.log"); }

 private:
  fs::path runtime_;
  Child daemon_;
};

// config.json with dictation on (Alt+Q, the local engine, English speech and
// interface) and `model` as the "base" model's file.
inline void prepare_data(const fs::path& data, const fs::path& model,
                         const std::string& hotkey = "Alt+Q") {
  fs::create_directories(data / "models");
  std::ofstream(data / "config.json")
      << json{{"uiLang", "en"},         {"voiceEnabled", true}, {"voiceHotkey", hotkey},
              {"voiceEngine", "local"}, {"voiceModel", "base"}, {"voiceLang", "en"}}
             .dump();
  fs::create_symlink(model, data / "models" / "ggml-base-q5_1.bin");
}

// Recordings handed to the helper and not yet removed.
inline std::vector<fs::path> recordings(const fs::path& data) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().extension() == ".f32") out.push_back(e.path());
  return out;
}

// The paste receiver (a plain X client that writes what Ctrl+V gave it to a
// file), started with the focus.
class PasteTarget {
 public:
  PasteTarget(const Session& s, const fs::path& program, const fs::path& dir)
      : out_(dir / "pasted.txt"), log_(dir / "target.log") {
    child_ = Child({program.string(), out_.string()}, s.env({}), log_);
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end && slurp(log_).find("ready") == std::string::npos)
      std::this_thread::sleep_for(20ms);
    std::string line = slurp(log_);
    if (auto at = line.find("ready "); at != std::string::npos)
      window_ = std::stoul(line.substr(at + 6));
  }
  unsigned long window() const { return window_; }
  const fs::path& out() const { return out_; }
  // Waits for the next paste; nullopt when none came in time.
  std::optional<std::string> wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(out_)) {
        std::string text = slurp(out_);
        fs::remove(out_);
        return text;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

 private:
  fs::path out_, log_;
  Child child_;
  unsigned long window_ = 0;
};

}  // namespace vantle::voice_desk
