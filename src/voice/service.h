#pragma once
// Dictation as the program runs it: the recording session, recognition on
// its own thread, the helper slot, models, benchmark, keys and paste.
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/host.h"
#include "voice/capture.h"
#include "voice/cloud.h"
#include "voice/engine.h"
#include "voice/models.h"

namespace vantle::voice {

struct VoiceOptions {
  std::vector<VoiceModel> models = default_voice_models();
  std::string model_base_url = default_model_base_url();
  std::filesystem::path program_dir;  // where the helper builds lie
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
  // Pastes into a remembered window (the screenshots module's paste).
  std::function<Status(const std::string& text, std::optional<platform::WindowRef> target)> paste;
  // The focused control inside a window, for the paste target.
  std::function<std::optional<platform::WindowRef>(std::uint64_t window)> focus_info;
  std::function<void(const std::string&)> warn;
  std::chrono::milliseconds capture_wait{125'000};
  std::chrono::milliseconds max_recording{120'000};
  DownloadOptions download;
  CloudOptions cloud;
};

class VoiceService {
 public:
  VoiceService(host::Host& h, VoiceOptions o);

  void start_recording();
  void stop_recording();

  ordered_json info();
  ordered_json ready();
  Status paste(const std::string& text, std::uint64_t recording_id);
  Status delete_model(const std::string& id);
  Status set_key(const std::string& preset, const std::string& key,
                 const std::optional<std::string>& base);
  bool has_key(const std::string& preset, const std::optional<std::string>& base);
  Status download(const std::string& id);
  Result<std::uint64_t> bench(const std::string& id);
  Result<ordered_json> quick_setup();

  // Stops a helper idle for more than 600 s; the reaper thread calls it every 60 s.
  void reap_idle() { stop_if_idle(slot_, options_.clock()); }
  // Removes recordings left by a process that died.
  void remove_stale_recordings();
  // Busy until the final "idle" of a recognition.
  bool busy() const { return busy_.load(); }
  const VoiceOptions& options() const { return options_; }

 private:
  struct Recording_ {
    std::optional<platform::WindowRef> target;
    std::shared_ptr<StopSignal> stop;
    std::shared_ptr<Handoff<CaptureResult>> result;
    std::uint64_t id = 0;
  };
  struct Recent {
    std::optional<platform::WindowRef> target;
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point finished;
  };
  void dictation(Recording_ rec);
  Result<std::string> transcribe_locally(const std::vector<float>& samples16k,
                                         const config::Config& cfg, const std::string& lang);
  void emit_state(const char* state, std::uint64_t id);
  void drop_old_recent(std::chrono::steady_clock::time_point now);
  HelperLauncher launcher() const;
  std::optional<std::uint64_t> bench_entry(const std::string& id);

  host::Host& host_;
  VoiceOptions options_;
  std::mutex session_mu_;
  std::optional<Recording_> session_;
  std::atomic<bool> busy_{false};
  std::atomic<std::uint64_t> counter_{0};
  std::mutex recent_mu_;
  std::deque<Recent> recent_;
  EngineSlot slot_;
  std::mutex bench_mu_;
  std::map<std::string, std::uint64_t> bench_;
  std::mutex download_mu_;
  std::optional<std::string> downloading_;
};

}  // namespace vantle::voice
