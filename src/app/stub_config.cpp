/*
 * Finds the data directory from the environment, and sets the global shortcuts and start at login
 * through the platform interfaces. register_hotkeys collects its outcome in a local record, then
 * puts it into the shared state under the lock in one step.
 */
#include "app/stub_config.h"

#include <fmt/format.h>

#include <cstdlib>

#include "app/app_state.h"
#include "app/hotkeys.h"
#include "util/tr.h"

namespace vantle::app {
std::string trim_blank(std::string s) {
  // On blank text find_first_not_of gives npos and everything goes; the second erase then starts
  // at npos + 1, which is 0.
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  return s;
}

Result<std::filesystem::path> resolve_data_dir(std::string_view identifier) {
  if (const char* v = std::getenv("VANTLE_DATA_DIR")) return std::filesystem::path(v);
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is skipped and HOME is used instead.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("the local application-data folder cannot be resolved: HOME is not set");
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

Status register_hotkeys(AppState& st, const config::Config& cfg) {
  RegisteredHotkeys reg;
  auto* sc = st.platform.shortcuts;
  if (sc) {
    // Old bindings go first, so a shortcut kept from the last configuration doesn't clash with
    // itself.
    sc->unregister_all();
    auto one = [&](const std::string& text, std::optional<std::string>& slot) {
      std::string accel = trim_blank(text);
      if (accel.empty()) return;
      // A refused shortcut leaves its slot empty and adds an error; the remaining ones are still
      // tried.
      if (auto v = sc->validate(accel); !v) {
        reg.errors.push_back(fmt::format(fmt::runtime(tr("Неверное сочетание «{}»: {}", "Invalid shortcut “{}”: {}")),
                                         accel, v.error()));
        return;
      }
      auto r = sc->register_shortcut(accel, [&st, accel](bool pressed) { on_global_shortcut(st, accel, pressed); });
      if (!r) {
        reg.errors.push_back(fmt::format(
            fmt::runtime(tr("{} занято другой программой ({})", "{} is taken by another app ({})")), accel, r.error()));
        return;
      }
      slot = accel;
    };
    one(cfg.hotkeyToggle, reg.toggle);
    one(cfg.hotkeyScreenshot, reg.screenshot);
    one(cfg.hotkeyTask, reg.task);
    if (cfg.voiceEnabled) one(cfg.voiceHotkey, reg.voice);
  }
  std::string joined;
  // Joined here because reg is moved away below.
  for (const auto& e : reg.errors) joined += (joined.empty() ? "" : "; ") + e;
  {
    std::lock_guard lk(st.hotkeys.mu);
    st.hotkeys.value = std::move(reg);
  }
  if (!joined.empty()) return fail(joined);
  return {};
}

Status apply_autostart(platform::Platform& p, bool enabled) {
  if (!p.app) return {};
  return p.app->set_autostart(enabled);
}

}  // namespace vantle::app
