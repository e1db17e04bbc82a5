/*
 * Makes a changed configuration live. Steps that can refuse run first: the checks, which change
 * nothing, then the shortcuts, then the file; a refusal after the shortcuts were switched
 * registers the old ones again. Settings arriving from sync take a shorter path, where a shortcut
 * that fails is logged instead of refusing the change. Both paths store the new value under the
 * config lock before they emit the event.
 */
#include "config/apply.h"

#include <fmt/format.h>

#include <cstdlib>

#include "app/app_state.h"
#include "config/credentials.h"
#include "config/log.h"
#include "config/paths.h"
#include "config/shared.h"
#include "config/system.h"
#include "platform/platform.h"
#include "records/unicode.h"
#include "util/tr.h"

#if __has_include("app/hotkeys.h")
#include "app/hotkeys.h"
#define VANTLE_CONFIG_HAS_HOTKEY_HANDLER 1
#endif
#if __has_include("app/tray.h")
#include "app/tray.h"
#define VANTLE_CONFIG_HAS_TRAY 1
#endif

namespace vantle::config {

namespace {

void on_shortcut(app::AppState& st, const std::string& accel, bool pressed) {
#ifdef VANTLE_CONFIG_HAS_HOTKEY_HANDLER
  app::on_global_shortcut(st, accel, pressed);
#else
  (void)st, (void)accel, (void)pressed;
#endif
}

void rebuild_tray(app::AppState& st) {
#ifdef VANTLE_CONFIG_HAS_TRAY
  app::rebuild_tray_menu(st);
#else
  (void)st;
#endif
}

std::string editor_refusal() {
  return tr("Редактор: укажи локальную программу (.exe) или команду",
            "Editor: choose a local program (.exe) or a command");
}

// Steps 2 to 5: nothing changes when one of them refuses.
Status check_change(app::AppState& st, const Config& cur, const Config& next) {
  // The editor, folder and address checks look at changed values alone, so an old setting that
  // would no longer pass does not block saving another one.
  if (next.editor != cur.editor) {
    sys::FindFn find;
    if (auto* procs = st.platform.processes)
      find = [procs](const std::string& p) { return procs->find_on_path(p).has_value(); };
    if (!sys::is_valid_editor_setting(next.editor, find)) return fail(editor_refusal());
  }
  if (next.updateSource != cur.updateSource) {
    std::string t = records::trim_unicode(next.updateSource);
    if (!t.empty() && !sys::is_local_folder(t))
      return fail(tr("Папка сборок — только локальная папка", "Builds folder — only a local folder"));
  }
  for (auto field : {&Config::updateFeed, &Config::syncServer}) {
    const std::string& v = next.*field;
    if (v == cur.*field || records::trim_unicode(v).empty()) continue;
    // Called for its error; the origin it returns is dropped.
    VANTLE_TRY(key_service_origin(v));
  }
  // Shortcuts are compared even when unchanged, since a new one can collide with an old one. The
  // voice key takes part only while voice is on, and blank ones are skipped, so several actions
  // may go without a shortcut. Lower-casing makes Alt+S and alt+s count as the same.
  std::vector<std::string> keys;
  for (const std::string* t : {&next.hotkeyToggle, &next.hotkeyScreenshot, &next.hotkeyTask}) keys.push_back(*t);
  keys.push_back(next.voiceEnabled ? next.voiceHotkey : std::string());
  std::vector<std::string> seen;
  for (const auto& k : keys) {
    if (records::trim_unicode(k).empty()) continue;
    std::string low = records::lower_full(k);
    if (std::find(seen.begin(), seen.end(), low) != seen.end())
      return fail(tr("Два действия назначены на одно сочетание клавиш", "Two actions are assigned to the same shortcut"));
    seen.push_back(std::move(low));
  }
  return {};
}

}  // namespace

Status register_hotkeys(app::AppState& st, const Config& c) {
  app::RegisteredHotkeys reg;
  auto* sc = st.platform.shortcuts;
  // All are released before the first is registered, so a shortcut moved from one action to
  // another is free when its turn comes.
  if (sc) sc->unregister_all();
  // A failure adds an error and leaves the slot empty, then the next shortcut is still tried.
  // Blank text is no error: the action has no shortcut.
  auto one = [&](const std::string& text, std::optional<std::string>& slot) {
    if (records::trim_unicode(text).empty()) return;
    if (!sc) return;
    if (auto v = sc->validate(text); !v) {
      reg.errors.push_back(
          fmt::format(fmt::runtime(tr("Неверное сочетание «{}»: {}", "Invalid shortcut “{}”: {}")), text, v.error()));
      return;
    }
    auto r = sc->register_shortcut(text, [&st, text](bool pressed) { on_shortcut(st, text, pressed); });
    if (!r) {
      reg.errors.push_back(fmt::format(
          fmt::runtime(tr("{} занято другой программой ({})", "{} is taken by another app ({})")), text, r.error()));
      return;
    }
    slot = text;
  };
  one(c.hotkeyToggle, reg.toggle);
  one(c.hotkeyScreenshot, reg.screenshot);
  one(c.hotkeyTask, reg.task);
  if (c.voiceEnabled) one(c.voiceHotkey, reg.voice);
  std::string joined;
  for (const auto& e : reg.errors) {
    log_warn(fmt::format("hotkey: {}", e));
    joined += (joined.empty() ? "" : "; ") + e;
  }
  {
    // Stored even when some failed, so the record matches what is registered now; the caller
    // decides whether the joined error is a refusal.
    std::lock_guard lk(st.hotkeys.mu);
    st.hotkeys.value = std::move(reg);
  }
  if (!joined.empty()) return fail(joined);
  return {};
}

void apply_autostart(app::AppState& st, bool on) {
  if (std::getenv("VANTLE_DATA_DIR")) return;
  std::string kind = install_kind();
  if (kind != "installer" && kind != "managed" && kind != "legacy") return;
  if (st.platform.app) (void)st.platform.app->set_autostart(on);
}

Status apply_config(app::AppState& st, Config next) {
  const Config cur = app::config_snapshot(st);
  VANTLE_TRY_STATUS(check_change(st, cur, next));
  // Tried before the file is written: if a new shortcut is taken, registering cur brings the old
  // set back and config.json stays untouched.
  if (auto r = register_hotkeys(st, next); !r) {
    (void)register_hotkeys(st, cur);
    return r;
  }
  if (auto w = write_config(st.paths.config_file, next); !w) {
    (void)register_hotkeys(st, cur);
    return w;
  }
  apply_autostart(st, next.autostart);
  if (shared_settings_of(cur) != shared_settings_of(next)) write_shared_settings(st, next);
  // Must be read before resolve_ui_language, which sets the flag behind is_english; read
  // afterwards, the two would match and the tray would keep its old labels.
  std::string before = is_english() ? "en" : "ru";
  if (resolve_ui_language(next.uiLang) != before) rebuild_tray(st);
  {
    std::lock_guard lk(st.config.mu);
    st.config.value = std::move(next);
  }
  // Emitted after the lock is released, so a listener that takes a snapshot gets the new value and
  // does not wait on this thread.
  st.emit("config-changed", nullptr);
  return {};
}

void apply_synced_settings(app::AppState& st) {
  const Config local = app::config_snapshot(st);
  auto synced = synced_settings_to_apply(st.paths.profile_dir, local);
  if (!synced) return;
  Config next = merge_synced_settings(local, *synced);
  if (auto w = write_config(st.paths.config_file, next); !w) {
    log_error(w.error());
    return;
  }
  {
    std::lock_guard lk(st.config.mu);
    st.config.value = next;
  }
  // The new value is already written and stored, so a shortcut taken on this machine costs that
  // shortcut and not the other synced settings.
  if (auto r = register_hotkeys(st, next); !r) log_warn(fmt::format("sync: горячие клавиши: {}", r.error()));
  apply_autostart(st, next.autostart);
  std::string before = is_english() ? "en" : "ru";
  if (resolve_ui_language(next.uiLang) != before) rebuild_tray(st);
  st.emit("config-changed", nullptr);
}

void register_config_commands(app::StateCommands& d) {
  d.add("save_config", app::Runs::EventLoop, [](app::AppState& st, const app::Args& args) -> Result<json> {
    auto cfg = VANTLE_TRY(args.record<Config>("cfg", parse_config_arg));
    VANTLE_TRY_STATUS(apply_config(st, std::move(cfg)));
    return json(nullptr);
  });
}

}  // namespace vantle::config
