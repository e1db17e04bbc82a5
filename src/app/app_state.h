#pragma once
// The core's shared application state. One mutex per concern; the core
// never holds two of them at once. Each subsystem keeps its own state in its
// module (src/app/modules.cpp lists them).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state_record.h"
#include "config/config.h"
#include "host/dispatcher.h"
#include "host/host.h"
#include "platform/platform.h"
#include "util/json.h"

namespace vantle::app {

using DataPaths = host::Paths;
using host::Answer;
using host::Args;
using host::command_not_found_text;
using host::Dispatcher;
using host::Runs;

struct HitRect {
  double x = 318, y = 0, w = 64, h = 28;
};

struct WindowGeometry {
  int x = INT32_MIN;
  int y = INT32_MIN;
  double scale = 1.0;
};

// The global shortcuts in force (settings key, accelerator) and the errors
// of the last registration.
struct RegisteredHotkeys {
  std::vector<std::string> errors;
  std::vector<std::pair<std::string, std::string>> in_force;
};

template <typename T>
struct Guarded {
  mutable std::mutex mu;
  T value{};
};

struct AppState {
  DataPaths paths;
  platform::Platform platform;
  Dispatcher* dispatcher = nullptr;

  Guarded<config::Config> config;
  Guarded<State> state;
  Guarded<HitRect> hit_rect;
  Guarded<double> bar_offset;
  Guarded<WindowGeometry> window_geometry;
  Guarded<RegisteredHotkeys> hotkeys;
  std::atomic<bool> dragging{false};
  std::atomic<std::uint64_t> bar_window{0};
  // The window the user was typing in before the bar took the focus.
  Guarded<std::optional<platform::WindowRef>> paste_target;
  // Set while the settings screen captures a shortcut (suspend_hotkeys).
  std::atomic<bool> hotkeys_suspended{false};

  // Pushes an event to the page (and to test subscribers). Never blocks.
  void emit(const std::string& event, const ordered_json& payload) const;
};

config::Config config_snapshot(const AppState& st);

// The state registry: the set-up registers the one AppState; the first
// registration wins and it lives until the process ends.
AppState& register_app_state(std::unique_ptr<AppState> st);
// Optional lookup, for code that may run before the set-up registered it.
AppState* find_app_state();
// Everyone else: a missing state is a fatal programming error.
AppState& app_state();

// Tests only: drop the registered state.
void reset_app_state_for_tests();

// The app's side of the host every module sees, over the registered AppState.
host::Host& app_host();

// Registers commands whose handlers take the AppState: `state` finds it when
// a command runs (the registered one in the program, a fixture's in tests).
class StateCommands {
 public:
  using Fn = std::function<Result<Answer>(AppState&, const Args&)>;
  StateCommands(Dispatcher& d, std::function<AppState&()> state)
      : d_(d), state_(std::move(state)) {}
  template <host::AnswersInOrder<AppState&, const Args&> F>
  void add(std::string name, Runs runs, F f) {
    Fn fn = std::move(f);
    d_.add(std::move(name), runs,
           [state = state_, fn = std::move(fn)](const Args& a) { return fn(state(), a); });
  }
  Dispatcher& dispatcher() { return d_; }

 private:
  Dispatcher& d_;
  std::function<AppState&()> state_;
};

}  // namespace vantle::app
