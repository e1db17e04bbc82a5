/*
 * Connects the voice service to the host: each command handler unpacks its arguments, calls one
 * VoiceService method and turns the outcome into an Answer, with a bad argument ending the handler
 * early. The hotkey drives the same start and stop calls as the voice_start and voice_stop
 * commands. At the Late phase leftover files are removed and a background thread begins checking
 * for an idle helper. The one-argument make_module wires paste, focus lookup and warnings to the
 * host, then hands over to the two-argument form.
 */
#include "voice/module.h"

#include <thread>

#include "config/config.h"
#include "shots/module.h"
#include "util/log.h"
#include "voice/service.h"

namespace vantle::voice {
namespace {

// Finds the folder of the running executable by resolving the link Linux keeps for the process. An
// error gives an empty path instead of an exception.
std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

class VoiceModule final : public host::Module {
 public:
  VoiceModule(host::Host& h, VoiceOptions o) : svc_(h, std::move(o)) {}
  std::string_view id() const override { return "voice"; }

  void register_commands(host::Dispatcher& d) override {
    using host::Answer;
    using host::Args;
    using host::Runs;
    // The handlers keep this bare pointer into the module, so the module has to outlive every call
    // the dispatcher makes to them.
    VoiceService* s = &svc_;
    d.add("voice_info", Runs::EventLoop, [s](const Args&) -> Result<Answer> { return s->info(); });
    d.add("voice_ready", Runs::EventLoop,
          [s](const Args&) -> Result<Answer> { return s->ready(); });
    d.add("voice_start", Runs::EventLoop, [s](const Args&) -> Result<Answer> {
      s->start_recording();
      return nullptr;
    });
    d.add("voice_stop", Runs::EventLoop, [s](const Args&) -> Result<Answer> {
      s->stop_recording();
      return nullptr;
    });
    d.add("voice_paste", Runs::Async, [s](const Args& a) -> Result<Answer> {
      std::string text = VANTLE_TRY(a.text("text"));
      std::uint64_t id = VANTLE_TRY(a.u64("recordingId"));
      VANTLE_TRY_STATUS(s->paste(text, id));
      return nullptr;
    });
    d.add("voice_delete", Runs::EventLoop, [s](const Args& a) -> Result<Answer> {
      std::string id = VANTLE_TRY(a.text("id"));
      VANTLE_TRY_STATUS(s->delete_model(id));
      return nullptr;
    });
    d.add("voice_set_key", Runs::EventLoop, [s](const Args& a) -> Result<Answer> {
      std::string preset = VANTLE_TRY(a.text("preset"));
      std::string key = VANTLE_TRY(a.text("key"));
      auto base = VANTLE_TRY(a.opt_text("baseUrl"));
      VANTLE_TRY_STATUS(s->set_key(preset, key, base));
      return nullptr;
    });
    d.add("voice_has_key", Runs::EventLoop, [s](const Args& a) -> Result<Answer> {
      std::string preset = VANTLE_TRY(a.text("preset"));
      auto base = VANTLE_TRY(a.opt_text("baseUrl"));
      return s->has_key(preset, base);
    });
    // Async because the call returns only when the transfer has ended; on the event loop it would
    // hold up everything else there.
    d.add("voice_download", Runs::Async, [s](const Args& a) -> Result<Answer> {
      std::string id = VANTLE_TRY(a.text("id"));
      VANTLE_TRY_STATUS(s->download(id));
      return nullptr;
    });
    d.add("voice_bench", Runs::Async, [s](const Args& a) -> Result<Answer> {
      std::string id = VANTLE_TRY(a.text("id"));
      return VANTLE_TRY(s->bench(id));
    });
    d.add("voice_quick_setup", Runs::Async,
          [s](const Args&) -> Result<Answer> { return s->quick_setup(); });
  }

  void start(host::Phase phase) override {
    if (phase != host::Phase::Late) return;
    svc_.remove_stale_recordings();
    VoiceService* s = &svc_;
    // The loop has no exit and the thread is detached, so svc_ must stay alive until the process
    // ends.
    std::thread([s] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        s->reap_idle();
      }
    }).detach();
  }

  std::vector<host::Shortcut> shortcuts(const config::Config& c) override {
    if (!c.voiceEnabled) return {};
    VoiceService* s = &svc_;
    // Hold to talk: the press starts a recording and the release ends it.
    return {host::Shortcut{"voiceHotkey", c.voiceHotkey, [s](bool pressed) {
                             if (pressed)
                               s->start_recording();
                             else
                               s->stop_recording();
                           }}};
  }

 private:
  VoiceService svc_;
};

}  // namespace

std::unique_ptr<host::Module> make_module(host::Host& h, VoiceOptions options) {
  // A folder set by the caller wins; only an empty one is replaced.
  if (options.program_dir.empty()) options.program_dir = program_dir();
  return std::make_unique<VoiceModule>(h, std::move(options));
}

std::unique_ptr<host::Module> make_module(host::Host& h) {
  VoiceOptions o;
  // The callbacks keep h by reference, so the host must outlive the module.
  o.paste = [&h](const std::string& text, std::optional<platform::WindowRef> target) {
    return shots::run_paste(h, text, target);
  };
  o.focus_info = [&h](std::uint64_t window) -> std::optional<platform::WindowRef> {
    if (!h.platform().desktop) return std::nullopt;
    return shots::capture_focus_info(*h.platform().desktop, window);
  };
  o.warn = [](const std::string& text) { log_warn(text); };
  return make_module(h, std::move(o));
}

}  // namespace vantle::voice
