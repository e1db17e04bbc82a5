/*
 * Runs a dictation from key press to text and manages the models and keys it depends on.
 * start_recording notes the window to paste into and starts a capture thread; stop_recording
 * signals that thread and starts another, which waits for the samples, recognizes them in the
 * cloud or through the local helper and emits the outcome as events. The recording id ties these
 * steps together, and paste uses it to find the remembered window. Local recognition, benchmarking
 * and model deletion share one helper slot and take turns on its mutex. Sessions, recent targets,
 * benchmark results and the current download each have a mutex of their own.
 */
#include "voice/service.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "config/config.h"
#include "config/credentials.h"
#include "config/secrets.h"
#include "host/dispatcher.h"
#include "platform/audio.h"
#include "util/ascii.h"
#include "util/os.h"
#include "util/random.h"
#include "util/tr.h"
#include "voice/dictation.h"

namespace vantle::voice {

using namespace std::chrono;

namespace {

// The language picks the format string at run time, so fmt::runtime is needed in place of the
// compile-time check.
std::string not_downloaded_text(const std::string& id) {
  return fmt::format(
      fmt::runtime(tr("Модель «{}» не скачана — скачай её в настройках голоса",
                      "The “{}” model is not downloaded — download it in the voice settings")),
      id);
}

}  // namespace

VoiceService::VoiceService(host::Host& h, VoiceOptions o) : host_(h), options_(std::move(o)) {}

HelperLauncher VoiceService::launcher() const {
  return HelperLauncher{host_.platform().children, options_.program_dir, options_.clock};
}

void VoiceService::emit_state(const char* state, std::uint64_t id) {
  ordered_json p;
  p["state"] = state;
  p["recordingId"] = id;
  host_.emit("voice-state", json(p));
}

// Ignored while a recognition is running or a live recording exists, so a repeated key press does
// no harm to the current session.
void VoiceService::start_recording() {
  std::lock_guard lk(session_mu_);
  if (busy_.load()) return;
  if (session_) {
    // A recording whose capture already ended at the length limit while its
    // key release got lost: let it go and start afresh.
    if (!session_->result->has_value()) return;
    // The old id gets its "idle" before the new one gets "listening", so listeners see the first
    // recording closed.
    std::uint64_t old = session_->id;
    session_.reset();
    emit_state("idle", old);
  }
  // Ids start at 1, since the counter starts at 0 and is raised first.
  std::uint64_t id = ++counter_;
  Recording_ rec;
  rec.id = id;
  platform::Desktop* desktop = host_.platform().desktop;
  // The target is fixed now, at the start, so a later change of focus does not redirect the paste.
  // If the program's own bar is in front, the host's remembered paste target is used in its place.
  if (auto fg = desktop ? desktop->foreground_window() : std::nullopt) {
    if (fg->window == host_.bar_window())
      rec.target = host_.paste_target();
    else
      rec.target = options_.focus_info ? options_.focus_info(fg->window) : fg;
  }
  // Both objects are shared with the capture thread, which may still be using them after the
  // session has been dropped.
  rec.stop = std::make_shared<StopSignal>();
  rec.result = std::make_shared<Handoff<CaptureResult>>();
  session_ = rec;
  emit_state("listening", id);

  CaptureRequest req;
  req.result = rec.result;
  req.stop = rec.stop;
  req.max_length = options_.max_recording;
  req.log_warn = options_.warn;
  host::Host* h = &host_;
  req.emit_level = [h, id](float level) {
    ordered_json p;
    p["recordingId"] = id;
    p["level"] = static_cast<double>(level);
    h->emit("voice-level", json(p));
  };
  platform::AudioCapture* audio = host_.platform().audio;
  std::thread([audio, req = std::move(req)]() mutable {
    // A missing microphone is reported through the handoff like any capture result, so the user
    // sees the error only once the recording is stopped and dictation reads it.
    if (!audio) {
      req.result->set(fail(tr("Микрофон не найден", "No microphone found")));
      return;
    }
    capture_microphone(*audio, std::move(req));
  }).detach();
}

// Moves the session out under the lock and does the rest outside it. A stop with no session, such
// as a second key release, does nothing.
void VoiceService::stop_recording() {
  std::optional<Recording_> rec;
  {
    std::lock_guard lk(session_mu_);
    rec = std::move(session_);
    // Moving from an optional leaves it engaged, so this reset is what really empties session_.
    session_.reset();
    if (!rec) return;
    // Set under the same lock that clears the session; otherwise a start could slip in between and
    // run beside this recognition.
    busy_ = true;
  }
  rec->stop->stop();
  emit_state("processing", rec->id);
  std::thread([this, rec = std::move(*rec)]() mutable { dictation(std::move(rec)); }).detach();
}

// Body of the recognition thread. The lambda gathers every failure into one Result, so success and
// failure alike reach the final "idle" and the clearing of busy_.
void VoiceService::dictation(Recording_ rec) {
  auto started = steady_clock::now();
  Result<std::string> text = [&]() -> Result<std::string> {
    // The wait begins at the stop. By default it is 125 s against a recording limit of 120 s, so
    // it outlasts even the longest capture.
    auto captured = rec.result->take_for(duration_cast<milliseconds>(options_.capture_wait));
    if (!captured) return fail(std::string("timed out waiting on channel"));
    // Two levels of failure: an empty outer value is a timeout, handled above, while an error
    // inside means the capture itself failed.
    if (!*captured) return fail(captured->error());
    std::vector<float> samples = resample_to_16k((*captured)->samples, (*captured)->rate);
    if (sounds_silent(samples))
      return fail(tr("Ничего не услышал — проверь микрофон или говори, удерживая клавишу",
                     "Heard nothing — check the microphone or speak while holding the key"));
    // Settings are read after the recording, so a change of engine or language made while speaking
    // already applies.
    config::Config cfg = host_.config();
    std::string lang = normalize_voice_lang(cfg.voiceLang);
    if (cfg.voiceEngine == "cloud")
      return transcribe_in_cloud(samples, cfg, lang, host_.platform().credentials, options_.cloud);
    return transcribe_locally(samples, cfg, lang);
  }();
  if (!text) {
    if (options_.warn) options_.warn(fmt::format("голос: {}", text.error()));
    host_.emit("voice-error", json{{"message", text.error()}});
  } else if (std::string t(trim_ascii(*text)); t.empty()) {
    host_.emit("voice-error", json{{"message", tr("Речь не распознана", "No speech recognized")}});
  } else {
    auto now = options_.clock();
    {
      // The target is stored before "voice-text" goes out, so a paste sent in reply to that event
      // can find it. At most 16 are kept: a seventeenth pushes out the oldest.
      std::lock_guard lk(recent_mu_);
      drop_old_recent(now);
      if (recent_.size() >= 16) recent_.pop_front();
      recent_.push_back(Recent{rec.target, rec.id, now});
    }
    ordered_json p;
    p["text"] = t;
    p["recordingId"] = rec.id;
    // Counts from the start of this thread, so it includes waiting for the capture as well as
    // recognition, but not the time spent speaking.
    p["ms"] = static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now() - started).count());
    host_.emit("voice-text", json(p));
  }
  // busy_ is cleared after this event, so the "listening" of a next recording cannot overtake it.
  emit_state("idle", rec.id);
  busy_ = false;
}

// The caller must hold recent_mu_. An entry exactly 600 s old is dropped; one of 599 s stays.
void VoiceService::drop_old_recent(steady_clock::time_point now) {
  while (!recent_.empty() && now - recent_.front().finished >= seconds(600)) recent_.pop_front();
  std::erase_if(recent_, [&](const Recent& r) { return now - r.finished >= seconds(600); });
}

// Passes the samples to the helper as a file of bare floats, with no header, and sends only its
// path in the request.
Result<std::string> VoiceService::transcribe_locally(const std::vector<float>& samples,
                                                     const config::Config& cfg,
                                                     const std::string& lang) {
  std::filesystem::path file = host_.paths().profile_dir / ("voice-rec-" + random_hex(12) + ".f32");
  {
    // The x asks for exclusive creation, so an existing file of that name is an error and is not
    // overwritten.
    std::FILE* f = os::open_stream(file, "wbx");
    if (!f) return fail(std::error_code(errno, std::generic_category()).message());
    bool ok = std::fwrite(samples.data(), sizeof(float), samples.size(), f) == samples.size();
    // Saved at once, because fclose may change errno.
    int err = errno;
    // fclose flushes the buffer, so a full disk may show up only here. Its error is taken only if
    // the write had succeeded, which keeps the first cause.
    if (std::fclose(f) != 0 && ok) ok = false, err = errno;
    if (!ok) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
      return fail(std::error_code(err, std::generic_category()).message());
    }
  }
  // Deletes the recording on every way out below, including the early returns hidden in
  // VANTLE_TRY.
  struct Remove {
    std::filesystem::path p;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  } remove_after{file};

  VoiceModel m = VANTLE_TRY(find_voice_model(options_.models, cfg.voiceModel));
  if (!model_downloaded(host_.paths().profile_dir, m))
    return fail(not_downloaded_text(cfg.voiceModel));
  // Held through the whole request, up to 180 s, because the engine belongs to the slot and a
  // bench or deletion could otherwise replace or destroy it in use.
  std::lock_guard lk(slot_.mu);
  SpeechEngine* engine =
      VANTLE_TRY(acquire_engine(slot_, launcher(), m.id, model_path(host_.paths().profile_dir, m)));
  auto answer = engine->request(
      json{{"cmd", "transcribe"}, {"audio", file.string()}, {"lang", lang}}, seconds(180));
  if (!answer) {
    // An engine whose request failed is not reused; the next call has to acquire a new one.
    slot_.engine.reset();
    return fail(answer.error());
  }
  auto t = answer->find("text");
  // A missing or non-string field becomes empty text, which dictation reports as no speech
  // recognized.
  return t != answer->end() && t->is_string() ? t->get<std::string>() : std::string();
}

std::optional<std::uint64_t> VoiceService::bench_entry(const std::string& id) {
  std::lock_guard lk(bench_mu_);
  auto it = bench_.find(id);
  if (it == bench_.end()) return std::nullopt;
  return it->second;
}

ordered_json VoiceService::info() {
  std::map<std::string, std::uint64_t> bench;
  {
    // Copied so that the lock is not held during the file checks below.
    std::lock_guard lk(bench_mu_);
    bench = bench_;
  }
  MachineFacts facts{logical_cores(), cpu_has_avx2_set(), total_ram_gb()};
  auto base = bench.find("base");
  // Only the time of the "base" model feeds the recommendation; without one, it rests on the
  // machine facts alone.
  Recommendation rec = recommend_voice_model(
      base == bench.end() ? std::nullopt : std::optional<std::uint64_t>(base->second), facts);
  ordered_json out;
  out["avx2"] = facts.avx2;
  // An unknown core count of 0 is shown as 1, while the recommendation above gets the raw figure.
  out["cores"] = std::max(1u, facts.cores);
  out["ramGb"] = round_one_decimal(facts.ram_gb);
  ordered_json models = ordered_json::array();
  for (const auto& m : options_.models) {
    ordered_json e;
    e["id"] = m.id;
    e["title"] = is_english() ? m.title_en : m.title_ru;
    e["size"] = m.size;
    e["downloaded"] = model_downloaded(host_.paths().profile_dir, m);
    auto b = bench.find(m.id);
    // Null means not measured, which differs from a measured 0.
    e["benchMs"] = b == bench.end() ? ordered_json(nullptr) : ordered_json(b->second);
    models.push_back(std::move(e));
  }
  out["models"] = std::move(models);
  out["recommended"] = rec.id;
  out["reason"] = rec.reason;
  {
    std::lock_guard lk(download_mu_);
    out["downloading"] = downloading_ ? ordered_json(*downloading_) : ordered_json(nullptr);
  }
  return out;
}

// Reports only the first obstacle, in the order: voice switched off, engine not set up, no
// microphone.
ordered_json VoiceService::ready() {
  config::Config cfg = host_.config();
  auto answer = [](const char* missing) {
    ordered_json out;
    out["ready"] = missing == nullptr;
    out["missing"] = missing ? ordered_json(missing) : ordered_json(nullptr);
    return out;
  };
  if (!cfg.voiceEnabled) return answer("disabled");
  if (cfg.voiceEngine == "cloud") {
    auto key =
        cloud_speech_key(host_.platform().credentials, cfg.voiceCloudPreset, cfg.voiceCloudBase);
    // A failed key lookup, an absent key and a blank model name all count as the cloud not being
    // set up.
    if (!key || !*key || trim_ascii(cfg.voiceCloudModel).empty()) return answer("no_cloud");
  } else {
    auto m = find_voice_model(options_.models, cfg.voiceModel);
    if (!m || !model_downloaded(host_.paths().profile_dir, *m)) return answer("no_model");
  }
  platform::AudioCapture* audio = host_.platform().audio;
  if (!audio || !audio->has_default_input()) return answer("no_mic");
  return answer(nullptr);
}

// A remembered target serves one paste and is then erased. With an unknown, used or expired id the
// text still goes to the paste callback, but without a target.
Status VoiceService::paste(const std::string& text, std::uint64_t recording_id) {
  std::optional<platform::WindowRef> target;
  {
    std::lock_guard lk(recent_mu_);
    drop_old_recent(options_.clock());
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
      if (it->id != recording_id) continue;
      target = it->target;
      recent_.erase(it);
      break;
    }
  }
  if (!options_.paste) return fail(std::string("paste is not available"));
  return options_.paste(text, target);
}

Status VoiceService::delete_model(const std::string& id) {
  VoiceModel m = VANTLE_TRY(find_voice_model(options_.models, id));
  std::lock_guard lk(slot_.mu);
  // The helper is stopped before its model file is removed. Taking slot_.mu first also makes this
  // wait for a running transcription or benchmark.
  if (slot_.engine && slot_.engine->model() == id) slot_.engine.reset();
  {
    std::lock_guard b(bench_mu_);
    bench_.erase(id);
  }
  std::filesystem::path p = model_path(host_.paths().profile_dir, m);
  std::error_code ec;
  // remove() returns false without an error code when the file was not there; that case is turned
  // into an error here.
  if (!std::filesystem::remove(p, ec) && !ec)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return fail(ec.message());
  return {};
}

// A key that is blank after trimming means deletion. Otherwise the key is stored bound to the
// origin of the service address, taken from the argument or, without one, from the settings.
Status VoiceService::set_key(const std::string& preset, const std::string& key,
                             const std::optional<std::string>& base) {
  auto entry = VANTLE_TRY(
      config::open_credential_entry(host_.platform().credentials, config::kVoiceService, preset));
  std::string k(trim_ascii(key));
  if (k.empty()) {
    VANTLE_TRY_STATUS(entry.remove());
    config::remove_secret_entry(host_.paths().profile_dir, "voice", preset);
    return {};
  }
  std::string address = base ? *base : host_.config().voiceCloudBase;
  std::string api = VANTLE_TRY(parse_api_base_url(address));
  std::string origin = VANTLE_TRY(config::key_service_origin(api));
  VANTLE_TRY_STATUS(config::bind_secret(entry, origin, k));
  // Recorded only after the key itself was stored, so a failure above adds no entry.
  config::put_secret_entry(host_.paths().profile_dir, "voice", preset);
  return {};
}

bool VoiceService::has_key(const std::string& preset, const std::optional<std::string>& base) {
  config::Config cfg = host_.config();
  if (base) {
    auto k = cloud_speech_key(host_.platform().credentials, preset, *base);
    return k && k->has_value();
  }
  // Without an address only the configured preset can be answered for, since the configured
  // address belongs to it.
  if (preset != cfg.voiceCloudPreset) return false;
  auto k = cloud_speech_key(host_.platform().credentials, preset, cfg.voiceCloudBase);
  return k && k->has_value();
}

Status VoiceService::download(const std::string& id) {
  VoiceModel m = VANTLE_TRY(find_voice_model(options_.models, id));
  {
    // Claims the single download slot, so a second request is refused even for the same model. The
    // lock is released before the transfer, which lets info() report progress meanwhile.
    std::lock_guard lk(download_mu_);
    if (downloading_)
      return fail(tr("Уже скачивается другая модель", "Another model is already downloading"));
    downloading_ = id;
  }
  host::Host* h = &host_;
  Status r = download_voice_model(
      host_.paths().profile_dir, m, options_.model_base_url,
      [h, &id](std::uint64_t done, std::uint64_t total) {
        ordered_json p;
        p["id"] = id;
        p["done"] = done;
        p["total"] = total;
        h->emit("voice-download", json(p));
      },
      options_.download);
  std::lock_guard lk(download_mu_);
  // Reached on success and failure alike; otherwise no later download could start.
  downloading_.reset();
  return r;
}

Result<std::uint64_t> VoiceService::bench(const std::string& id) {
  VoiceModel m = VANTLE_TRY(find_voice_model(options_.models, id));
  if (!model_downloaded(host_.paths().profile_dir, m)) return fail(not_downloaded_text(id));
  std::uint64_t ms = 0;
  {
    std::lock_guard lk(slot_.mu);
    SpeechEngine* engine = VANTLE_TRY(
        acquire_engine(slot_, launcher(), m.id, model_path(host_.paths().profile_dir, m)));
    const json cmd = {{"cmd", "bench"}, {"seconds", 5}};
    Result<json> answer;
    // Each run overwrites the answer, so only the second one's time counts. Both must succeed,
    // each within 90 s.
    for (int run = 0; run < 2; ++run) {
      answer = engine->request(cmd, seconds(90));
      if (!answer) {
        slot_.engine.reset();
        return fail(answer.error());
      }
    }
    auto v = answer->find("ms");
    // A negative number would wrap to a huge unsigned one, so it is rejected; like a missing or
    // fractional value it leaves ms at 0.
    if (v != answer->end() && v->is_number_integer() &&
        (v->is_number_unsigned() || v->get<std::int64_t>() >= 0))
      ms = v->get<std::uint64_t>();
  }
  std::lock_guard lk(bench_mu_);
  bench_[id] = ms;
  return ms;
}

// Settings are changed only after the download and benchmark have succeeded, so a failure there
// leaves them as they were.
Result<ordered_json> VoiceService::quick_setup() {
  VoiceModel base = VANTLE_TRY(find_voice_model(options_.models, "base"));
  if (!model_downloaded(host_.paths().profile_dir, base)) VANTLE_TRY_STATUS(download("base"));
  std::uint64_t ms = VANTLE_TRY(bench("base"));
  // Read after the long steps, so that changes made meanwhile are not overwritten with old values.
  config::Config cfg = host_.config();
  cfg.voiceEngine = "local";
  cfg.voiceEnabled = true;
  // A configured model that is already on disk is kept; "base" replaces it only when it is unknown
  // or not downloaded.
  auto configured = find_voice_model(options_.models, cfg.voiceModel);
  if (!configured || !model_downloaded(host_.paths().profile_dir, *configured))
    cfg.voiceModel = "base";
  auto saved = host_.dispatcher().call("save_config", json{{"cfg", config::serialize_config(cfg)}});
  if (!saved) return fail(saved.error());
  MachineFacts facts{logical_cores(), cpu_has_avx2_set(), total_ram_gb()};
  Recommendation rec = recommend_voice_model(bench_entry("base"), facts);
  ordered_json out;
  out["benchMs"] = ms;
  out["recommended"] = rec.id;
  return out;
}

void VoiceService::remove_stale_recordings() {
  std::error_code ec;
  for (const auto& dir : {host_.paths().profile_dir, models_dir(host_.paths().profile_dir)}) {
    // The error-code forms keep a missing folder from throwing. increment(ec) also overwrites an
    // error left by remove, so one file that cannot be deleted does not end the pass.
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      // Must match the name pattern used in transcribe_locally.
      bool stale_recording = name.starts_with("voice-rec-") && name.ends_with(".f32");
      // Partial downloads are looked for only in the models folder; a ".part" file in the profile
      // folder itself is left alone.
      bool stale_part = dir != host_.paths().profile_dir && name.ends_with(".part");
      if (stale_recording || stale_part) std::filesystem::remove(it->path(), ec);
    }
    ec.clear();
  }
}

}  // namespace vantle::voice
