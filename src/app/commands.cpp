/*
 * Implements the core's commands as small handlers over AppState and registers them by name. A
 * handler reads its arguments first and returns early if one is bad, then copies state out under
 * its lock or acts through the platform objects, many of which may be absent. Commands with
 * nothing to report answer null. Dragging is registered as Async because it blocks until the mouse
 * button is released; the others here run on the event loop.
 */
#include "app/commands.h"

#include <cmath>
#include <thread>

#include "app/app_state.h"
#include "app/bar.h"
#include "app/hotkeys.h"
#include "app/modules.h"
#include "app/settings.h"
#include "app/webview_hooks.h"
#include "config/config.h"
#include "projects/editors.h"
#include "util/log.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::app {
namespace {

const Answer kNull = nullptr;

// Paths are bytes here; the page gets valid UTF-8 with U+FFFD for the rest.
std::string lossy_text(const std::string& s) {
  // Dumping with the replace handler swaps invalid bytes for U+FFFD where the default handler
  // would throw; parsing the result gives back a plain string without quotes or escapes.
  return json::parse(json(s).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

// The status record: every key in its place with the core's values (no
// update found), then each module fills in its own keys.
Result<Answer> get_status(AppState& st, const host::ModuleList& mods) {
  config::Config cfg = config_snapshot(st);
  std::vector<std::string> errors;
  {
    // These are the errors of the last registration, not a fresh attempt.
    std::lock_guard lk(st.hotkeys.mu);
    errors = st.hotkeys.value.errors;
  }
  double offset;
  {
    std::lock_guard lk(st.bar_offset.mu);
    offset = st.bar_offset.value;
  }
  Answer out = Answer::object();
  out["hotkeyToggle"] = cfg.hotkeyToggle;
  out["hotkeyScreenshot"] = cfg.hotkeyScreenshot;
  out["hotkeyTask"] = cfg.hotkeyTask;
  out["errors"] = errors;
  out["screensDir"] = lossy_text(os::path_to_utf8(st.paths.screens_dir));
  out["retentionHours"] = cfg.retentionHours;
  out["vantleOffset"] = std::isfinite(offset) ? Answer(offset) : kNull;
  out["updateAvailable"] = false;
  out["updateChannel"] = kNull;
  out["updateVersion"] = kNull;
  out["reminderSound"] = cfg.reminderSound;
  out["reminderVolume"] = cfg.reminderVolume;
  out["reduceMotion"] = cfg.reduceMotion;
  out["dev"] = false;
  out["voiceEnabled"] = cfg.voiceEnabled;
  out["lang"] = is_english() ? "en" : "ru";
  // Modules come last so that what they write to a key already set above, such as updateAvailable,
  // is what stays.
  for (const auto& m : mods) m->add_status(out);
  return out;
}

Result<Answer> get_config(AppState& st, const Args&) {
  return config::config_file_json(config_snapshot(st));
}

Result<Answer> open_config(AppState& st, const Args&) {
  VANTLE_TRY_STATUS(projects::open_in_editor(st.platform, config_snapshot(st).editor,
                                             os::path_to_utf8(st.paths.config_file)));
  return kNull;
}

Result<Answer> open_log(AppState& st, const Args&) {
  auto path = log_path();
  if (!path) return fail(tr("Журнал ещё не создан", "The log has not been created yet"));
  VANTLE_TRY_STATUS(
      projects::open_in_editor(st.platform, config_snapshot(st).editor, path->string()));
  return kNull;
}

// All four numbers are read before the lock, so a bad argument leaves the old rectangle whole.
// show_pill_parts takes the same mutex and therefore runs after the block has released it.
Result<Answer> set_hit_rect(AppState& st, const Args& a) {
  double x = VANTLE_TRY(a.number("x"));
  double y = VANTLE_TRY(a.number("y"));
  double w = VANTLE_TRY(a.number("w"));
  double h = VANTLE_TRY(a.number("h"));
  {
    std::lock_guard lk(st.hit_rect.mu);
    st.hit_rect.value = HitRect{x, y, w, h};
  }
  show_pill_parts(st);
  return kNull;
}

Result<Answer> focus_window(AppState& st, const Args&) {
  // Must come before the focus call, after which the bar itself could be the foreground window.
  remember_paste_target(st);
  if (st.platform.window) st.platform.window->focus();
  return kNull;
}

Result<Answer> return_focus_cmd(AppState& st, const Args&) {
  return_focus(st);
  return kNull;
}

// Switching on drops the shortcuts but leaves the stored registration record alone. Switching off
// registers those of the current config; if that fails the caller gets the error, yet the
// suspended flag is already cleared.
Result<Answer> suspend_hotkeys(AppState& st, const Args& a, const host::ModuleList& mods) {
  bool on = VANTLE_TRY(a.boolean("on"));
  if (on) {
    if (st.platform.shortcuts) st.platform.shortcuts->unregister_all();
    st.hotkeys_suspended = true;
    return kNull;
  }
  st.hotkeys_suspended = false;
  VANTLE_TRY_STATUS(register_hotkeys(st, config_snapshot(st), mods));
  return kNull;
}

// A failed read is tried again, up to six times with 5 ms between, so the pauses add up to 25 ms
// at most. A successful read that holds no text answers null at once.
Result<Answer> clipboard_text(AppState& st, const Args&) {
  if (!st.platform.desktop) return kNull;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto r = st.platform.desktop->clipboard_text();
    if (!r) continue;
    if (!*r) return kNull;
    std::string text = **r;
    // Text ends at the first NUL: "ab", NUL, "cd" gives "ab".
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return lossy_text(text);
  }
  return kNull;
}

Result<Answer> drag_vantle(AppState& st, const Args& a) {
  auto press = VANTLE_TRY(a.opt_number("pressX"));
  drag_bar_loop(st, press);
  return kNull;
}

Result<Answer> center_vantle_cmd(AppState& st, const Args&) {
  center_vantle(st);
  return kNull;
}

Result<Answer> set_memory_saving(AppState& st, const Args& a) {
  bool on = VANTLE_TRY(a.boolean("on"));
  // The change is handed to the UI object, so the null answer doesn't say that it has been
  // applied. The task holds `st` by reference, which must outlive it.
  if (st.platform.ui) st.platform.ui->post([&st, on] { apply_memory_target(st, on); });
  return kNull;
}

}  // namespace

// Two handlers capture `mods` by reference, so the list must live as long as the commands can be
// called. The program's own list is never freed.
void register_core_commands(StateCommands& d, const host::ModuleList& mods) {
  d.add("get_status", Runs::EventLoop,
        [&mods](AppState& st, const Args&) { return get_status(st, mods); });
  d.add("get_config", Runs::EventLoop, get_config);
  d.add("open_config", Runs::EventLoop, open_config);
  d.add("open_log", Runs::EventLoop, open_log);
  d.add("set_hit_rect", Runs::EventLoop, set_hit_rect);
  d.add("focus_window", Runs::EventLoop, focus_window);
  d.add("return_focus", Runs::EventLoop, return_focus_cmd);
  d.add("suspend_hotkeys", Runs::EventLoop,
        [&mods](AppState& st, const Args& a) { return suspend_hotkeys(st, a, mods); });
  d.add("clipboard_text", Runs::EventLoop, clipboard_text);
  d.add("drag_vantle", Runs::Async, drag_vantle);
  d.add("center_vantle", Runs::EventLoop, center_vantle_cmd);
  d.add("set_memory_saving", Runs::EventLoop, set_memory_saving);
  register_settings_commands(d, mods);
}

void register_core_commands(StateCommands& d) {
  register_core_commands(d, modules());
}

}  // namespace vantle::app
