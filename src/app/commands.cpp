#include "app/commands.h"

#include <cmath>
#include <thread>

#include "app/app_state.h"
#include "app/bar.h"
#include "app/log.h"
#include "app/open_in_editor.h"
#include "app/stub_projects.h"
#include "app/stub_shots.h"
#include "app/stub_update.h"
#include "app/webview_hooks.h"
#include "config/apply.h"
#include "config/config.h"
#include "util/tr.h"

namespace vantle::app {
namespace {

const json kNull = nullptr;

// Paths are bytes here; the page gets valid UTF-8 with U+FFFD for the rest.
std::string lossy_text(const std::string& s) {
  return json::parse(json(s).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

Result<json> get_status(AppState& st, const Args&) {
  config::Config cfg = config_snapshot(st);
  std::optional<std::string> channel, version;
  if (auto local = newest_local_build()) {
    channel = "local";
    version = local->version;
  } else if (auto feed = update_status_version()) {
    channel = "feed";
    version = *feed;
  }
  std::vector<std::string> errors;
  {
    std::lock_guard lk(st.hotkeys.mu);
    errors = st.hotkeys.value.errors;
  }
  double offset;
  {
    std::lock_guard lk(st.bar_offset.mu);
    offset = st.bar_offset.value;
  }
  json out = json::object();
  out["hotkeyToggle"] = cfg.hotkeyToggle;
  out["hotkeyScreenshot"] = cfg.hotkeyScreenshot;
  out["hotkeyTask"] = cfg.hotkeyTask;
  out["errors"] = errors;
  out["screensDir"] = lossy_text(st.paths.screens_dir.string());
  out["retentionHours"] = cfg.retentionHours;
  out["vantleOffset"] = std::isfinite(offset) ? json(offset) : kNull;
  out["updateAvailable"] = version.has_value();
  out["updateChannel"] = channel ? json(*channel) : kNull;
  out["updateVersion"] = version ? json(*version) : kNull;
  out["reminderSound"] = cfg.reminderSound;
  out["reminderVolume"] = cfg.reminderVolume;
  out["reduceMotion"] = cfg.reduceMotion;
  out["dev"] = false;
  out["voiceEnabled"] = cfg.voiceEnabled;
  out["lang"] = is_english() ? "en" : "ru";
  return out;
}

Result<json> get_config(AppState& st, const Args&) { return config::serialize_config(config_snapshot(st)); }

Result<json> open_config(AppState& st, const Args&) {
  VANTLE_TRY_STATUS(open_in_editor(st, config_snapshot(st).editor, st.paths.config_file.string()));
  return kNull;
}

Result<json> open_log(AppState& st, const Args&) {
  auto path = log_path();
  if (!path) return fail(tr("Журнал ещё не создан", "The log has not been created yet"));
  VANTLE_TRY_STATUS(open_in_editor(st, config_snapshot(st).editor, path->string()));
  return kNull;
}

Result<json> set_hit_rect(AppState& st, const Args& a) {
  double x = VANTLE_TRY(a.number("x"));
  double y = VANTLE_TRY(a.number("y"));
  double w = VANTLE_TRY(a.number("w"));
  double h = VANTLE_TRY(a.number("h"));
  std::lock_guard lk(st.hit_rect.mu);
  st.hit_rect.value = HitRect{x, y, w, h};
  return kNull;
}

Result<json> focus_window(AppState& st, const Args&) {
  remember_paste_target(st);
  if (st.platform.window) st.platform.window->focus();
  return kNull;
}

Result<json> suspend_hotkeys(AppState& st, const Args& a) {
  bool on = VANTLE_TRY(a.boolean("on"));
  if (on) {
    if (st.platform.shortcuts) st.platform.shortcuts->unregister_all();
    st.hotkeys_suspended = true;
    return kNull;
  }
  st.hotkeys_suspended = false;
  VANTLE_TRY_STATUS(config::register_hotkeys(st, config_snapshot(st)));
  return kNull;
}

Result<json> list_editors(AppState& st, const Args&) {
  json out = json::array();
  if (!st.platform.processes) return out;
  for (const auto& e : detect_editors(*st.platform.processes))
    out.push_back({{"name", e.name}, {"path", e.path}, {"light", e.light}});
  return out;
}

Result<json> clipboard_text(AppState& st, const Args&) {
  if (!st.platform.desktop) return kNull;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto r = st.platform.desktop->clipboard_text();
    if (!r) continue;
    if (!*r) return kNull;
    std::string text = **r;
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return lossy_text(text);
  }
  return kNull;
}

Result<json> drag_vantle(AppState& st, const Args& a) {
  auto press = VANTLE_TRY(a.opt_number("pressX"));
  drag_bar_loop(st, press);
  return kNull;
}

Result<json> center_vantle_cmd(AppState& st, const Args&) {
  center_vantle(st);
  return kNull;
}

Result<json> set_memory_saving(AppState& st, const Args& a) {
  bool on = VANTLE_TRY(a.boolean("on"));
  if (st.platform.ui) st.platform.ui->post([&st, on] { apply_memory_target(st, on); });
  return kNull;
}

}  // namespace

void register_core_commands(StateCommands& d) {
  d.add("get_status", Runs::EventLoop, get_status);
  d.add("get_config", Runs::EventLoop, get_config);
  d.add("open_config", Runs::EventLoop, open_config);
  d.add("open_log", Runs::EventLoop, open_log);
  d.add("set_hit_rect", Runs::EventLoop, set_hit_rect);
  d.add("focus_window", Runs::EventLoop, focus_window);
  d.add("suspend_hotkeys", Runs::EventLoop, suspend_hotkeys);
  d.add("list_editors", Runs::EventLoop, list_editors);
  d.add("clipboard_text", Runs::EventLoop, clipboard_text);
  d.add("drag_vantle", Runs::Async, drag_vantle);
  d.add("center_vantle", Runs::EventLoop, center_vantle_cmd);
  d.add("set_memory_saving", Runs::EventLoop, set_memory_saving);
}

}  // namespace vantle::app
