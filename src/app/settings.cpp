/*
 * Puts a new configuration into force, whether saved through save_config or brought in by sync. A
 * saved one is checked, its shortcuts are registered and the file is written; up to there a
 * failure refuses the change and, if shortcuts were touched, registers the old ones again. After
 * that come autostart, the shared settings, the tray, the config in memory, the modules and the
 * config-changed event. A synced one skips the checks, and a shortcut failure is only logged.
 */
#include "app/settings.h"

#include <fmt/format.h>

#include <cstdlib>

#include "app/app_state.h"
#include "app/hotkeys.h"
#include "app/modules.h"
#include "app/tray.h"
#include "config/credentials.h"
#include "config/paths.h"
#include "config/shared.h"
#include "config/system.h"
#include "platform/platform.h"
#include "platform/words.h"
#include "records/unicode.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::app {

using config::Config;

namespace {

std::string editor_refusal() {
  return platform::word(platform::Word::EditorRefused);
}

// The checks of keys no module owns here yet (the editor, the builds
// folder, the service addresses, shortcut clashes); nothing changes when
// one of them refuses.
Status check_change(AppState& st, const Config& cur, const Config& next) {
  namespace sys = config::sys;
  // Only a changed value is checked here, so an old setting that no longer passes doesn't block
  // saving something else.
  if (next.editor != cur.editor) {
    sys::FindFn find;
    if (auto* procs = st.platform.processes)
      find = [procs](const std::string& p) { return procs->find_on_path(p).has_value(); };
    if (!sys::is_valid_editor_setting(next.editor, find)) return fail(editor_refusal());
  }
  if (next.updateSource != cur.updateSource) {
    std::string t = records::trim_unicode(next.updateSource);
    if (!t.empty() && !sys::is_local_folder(t))
      return fail(
          tr("Папка сборок — только локальная папка", "Builds folder — only a local folder"));
  }
  for (auto field : {&Config::updateFeed, &Config::syncServer}) {
    const std::string& v = next.*field;
    // A blank address is allowed and skips the origin check.
    if (v == cur.*field || records::trim_unicode(v).empty()) continue;
    VANTLE_TRY(config::key_service_origin(v));
  }
  std::vector<std::string> keys;
  for (const std::string* t : {&next.hotkeyToggle, &next.hotkeyScreenshot, &next.hotkeyTask})
    keys.push_back(*t);
  // The voice shortcut can clash only while voice is enabled; otherwise an empty entry stands in
  // and is skipped below.
  keys.push_back(next.voiceEnabled ? next.voiceHotkey : std::string());
  std::vector<std::string> seen;
  for (const auto& k : keys) {
    if (records::trim_unicode(k).empty()) continue;
    // Compared in lower case, so "Ctrl+K" and "ctrl+k" count as the same shortcut. Unlike the
    // checks above, this one covers unchanged shortcuts too.
    std::string low = records::lower_full(k);
    if (std::find(seen.begin(), seen.end(), low) != seen.end())
      return fail(tr("Два действия назначены на одно сочетание клавиш",
                     "Two actions are assigned to the same shortcut"));
    seen.push_back(std::move(low));
  }
  return {};
}

// Stops at the first module that objects and passes on its message.
Status check_modules(const host::ModuleList& mods, const Config& next) {
  for (const auto& m : mods)
    if (auto e = m->check_config(next)) return fail(*e);
  return {};
}

void store_config(AppState& st, Config next) {
  std::lock_guard lk(st.config.mu);
  st.config.value = std::move(next);
}

// The tray's texts follow a change of language.
void follow_language(AppState& st, const Config& next) {
  std::string before = is_english() ? "en" : "ru";
  if (config::resolve_ui_language(next.uiLang) != before) rebuild_tray_menu(st);
}

}  // namespace

// Does nothing when the data folder is overridden or the install kind is not one of the three
// below. A failure to set it is ignored, so it can't make a save fail.
void apply_autostart(AppState& st, bool on) {
  if (config::data_dir_override()) return;
  std::string kind = config::install_kind();
  if (kind != "installer" && kind != "managed" && kind != "legacy") return;
  if (st.platform.app) (void)st.platform.app->set_autostart(on);
}

Status apply_config(AppState& st, Config next, const host::ModuleList& mods) {
  const Config cur = config_snapshot(st);
  VANTLE_TRY_STATUS(check_change(st, cur, next));
  VANTLE_TRY_STATUS(check_modules(mods, next));
  // Registration is tried before the file is written, because it is the step that shows whether a
  // shortcut is taken. It replaces the whole set, so going back means registering the old set
  // again.
  if (auto r = register_hotkeys(st, next, mods); !r) {
    (void)register_hotkeys(st, cur, mods);
    return r;
  }
  if (auto w = config::write_config(st.paths.config_file, next); !w) {
    (void)register_hotkeys(st, cur, mods);
    return w;
  }
  apply_autostart(st, next.autostart);
  if (config::shared_settings_of(cur) != config::shared_settings_of(next))
    config::write_shared_settings(st.paths.profile_dir, next);
  follow_language(st, next);
  store_config(st, next);
  // Modules get the old and the new config to compare, and run after the store, so a snapshot
  // taken inside them already shows the new values.
  for (const auto& m : mods) m->apply_config(cur, next);
  st.emit("config-changed", nullptr);
  return {};
}

Status apply_config(AppState& st, Config next) {
  return apply_config(st, std::move(next), modules());
}

void apply_synced_settings(AppState& st, const host::ModuleList& mods) {
  const Config local = config_snapshot(st);
  auto synced = config::synced_settings_to_apply(st.paths.profile_dir, local);
  if (!synced) return;
  Config next = config::merge_synced_settings(local, *synced);
  // If the file can't be written, the config in memory and the shortcuts stay as they were.
  if (auto w = config::write_config(st.paths.config_file, next); !w) {
    log_error(w.error());
    return;
  }
  store_config(st, next);
  // The config is already saved and stored here, so a taken shortcut doesn't undo the other synced
  // settings.
  if (auto r = register_hotkeys(st, next, mods); !r)
    log_warn(fmt::format("sync: горячие клавиши: {}", r.error()));
  apply_autostart(st, next.autostart);
  follow_language(st, next);
  for (const auto& m : mods) m->apply_config(local, next);
  st.emit("config-changed", nullptr);
}

void apply_synced_settings(AppState& st) {
  apply_synced_settings(st, modules());
}

void register_settings_commands(StateCommands& d, const host::ModuleList& mods) {
  // The argument is parsed in full before anything is applied. `mods` is held by reference and
  // must outlive the command.
  d.add("save_config", Runs::EventLoop, [&mods](AppState& st, const Args& args) -> Result<Answer> {
    auto cfg = VANTLE_TRY(args.record<Config>("cfg", config::parse_config_arg));
    VANTLE_TRY_STATUS(apply_config(st, std::move(cfg), mods));
    return Answer(nullptr);
  });
}

}  // namespace vantle::app
