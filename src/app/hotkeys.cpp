#include "app/hotkeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "app/app_state.h"
#include "app/bar.h"
#include "app/modules.h"
#include "records/unicode.h"
#include "shots/module.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::app {

void remember_paste_target(AppState& st) {
  shots::remember_paste_target(st.platform.desktop, st.bar_window,
                               [&st](std::optional<platform::WindowRef> t) {
                                 std::lock_guard lk(st.paste_target.mu);
                                 st.paste_target.value = std::move(t);
                               });
}

void return_focus(AppState& st) {
  auto* d = st.platform.desktop;
  const std::uint64_t bar = st.bar_window.load();
  if (!d || bar == 0) return;
  // The user may have moved on already: never take the focus from another window.
  // The window manager may not have marked the bar active yet while it already
  // holds the keyboard: either one means the bar has the focus.
  auto fg = d->foreground_window();
  if (!fg || (fg->window != bar && fg->control != bar)) return;
  std::optional<platform::WindowRef> target;
  {
    std::lock_guard lk(st.paste_target.mu);
    target = st.paste_target.value;
  }
  if (target && target->window != bar && d->window_alive(*target) && d->activate_window(*target))
    return;
  (void)d->release_focus();
}

namespace {

// The keys in the order of the settings record; errors come out in this order.
constexpr std::array<std::string_view, 4> kKeyOrder = {"hotkeyToggle", "hotkeyScreenshot",
                                                       "hotkeyTask", "voiceHotkey"};

std::size_t rank(const std::string& name) {
  auto it = std::find(kKeyOrder.begin(), kKeyOrder.end(), name);
  return static_cast<std::size_t>(it - kKeyOrder.begin());
}

// Shows the bar on the right monitor, keeping the window the user was in as
// the paste target, and tells the page what to do.
void bring_up_bar(AppState& st, const char* event) {
  remember_paste_target(st);
  if (st.platform.window) {
    place_bar(st, config_snapshot(st).monitor == "cursor");
    st.platform.window->focus();
  }
  st.emit(event, nullptr);
}

}  // namespace

std::vector<host::Shortcut> core_shortcuts(AppState& st, const config::Config& c) {
  auto on_press = [&st](const char* event) {
    return [&st, event](bool pressed) {
      if (pressed) bring_up_bar(st, event);
    };
  };
  return {{"hotkeyToggle", c.hotkeyToggle, on_press("vantle-toggle")},
          {"hotkeyTask", c.hotkeyTask, on_press("task-quick-add")}};
}

Status register_hotkeys(AppState& st, const config::Config& c, const host::ModuleList& mods) {
  std::vector<host::Shortcut> all = core_shortcuts(st, c);
  for (const auto& m : mods)
    for (auto& s : m->shortcuts(c)) all.push_back(std::move(s));
  std::stable_sort(all.begin(), all.end(), [](const host::Shortcut& a, const host::Shortcut& b) {
    return rank(a.name) < rank(b.name);
  });

  RegisteredHotkeys reg;
  auto* sc = st.platform.shortcuts;
  if (sc) sc->unregister_all();
  for (auto& s : all) {
    if (records::trim_unicode(s.accelerator).empty() || !sc) continue;
    if (auto v = sc->validate(s.accelerator); !v) {
      reg.errors.push_back(
          fmt::format(fmt::runtime(tr("Неверное сочетание «{}»: {}", "Invalid shortcut “{}”: {}")),
                      s.accelerator, v.error()));
      continue;
    }
    if (auto r = sc->register_shortcut(s.accelerator, s.on_key); !r) {
      reg.errors.push_back(fmt::format(
          fmt::runtime(tr("{} занято другой программой ({})", "{} is taken by another app ({})")),
          s.accelerator, r.error()));
      continue;
    }
    reg.in_force.push_back({s.name, s.accelerator});
  }
  std::string joined;
  for (const auto& e : reg.errors) {
    log_warn(fmt::format("hotkey: {}", e));
    joined += (joined.empty() ? "" : "; ") + e;
  }
  {
    std::lock_guard lk(st.hotkeys.mu);
    st.hotkeys.value = std::move(reg);
  }
  if (!joined.empty()) return fail(joined);
  return {};
}

Status register_hotkeys(AppState& st, const config::Config& c) {
  return register_hotkeys(st, c, modules());
}

}  // namespace vantle::app
