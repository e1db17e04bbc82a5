#pragma once
// One subsystem as the application sees it. A module keeps its own state,
// registers its own commands, declares its global shortcuts, starts and
// stops what it runs, adds its keys to get_status and checks and applies its
// own settings keys. src/app/modules.cpp lists the modules in start order.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dispatcher.h"
#include "host/host.h"
#include "util/json.h"

namespace vantle::host {

// The set-up phases a module may start work in, in this order.
enum class Phase {
  AfterWindow,  // right after the bar is shown
  Late,         // the late background threads, after the stored secrets are reconciled
};

// A global shortcut a module wants registered while its accelerator is set.
struct Shortcut {
  std::string name;         // the config key, e.g. "hotkeyScreenshot"
  std::string accelerator;  // empty: not registered
  // pressed = true on the press, false on the release.
  std::function<void(bool pressed)> on_key;
};

class Module {
 public:
  virtual ~Module() = default;
  virtual std::string_view id() const = 0;
  virtual void register_commands(Dispatcher&) {}
  virtual void start(Phase) {}
  // Quitting: stop threads and child processes; the process ends right after.
  virtual void stop() {}
  // Sets this module's keys of get_status (the app lays the keys out in order first).
  virtual void add_status(ordered_json&) const {}
  virtual std::vector<Shortcut> shortcuts(const config::Config&) { return {}; }
  // The first error text of this module's settings keys in `next`, if any.
  virtual std::optional<std::string> check_config(const config::Config&) const {
    return std::nullopt;
  }
  // Applies a saved (or synced) change of this module's settings keys.
  virtual void apply_config(const config::Config& /*before*/, const config::Config& /*after*/) {}
};

using ModuleList = std::vector<std::unique_ptr<Module>>;

}  // namespace vantle::host
