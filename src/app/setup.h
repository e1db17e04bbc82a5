#pragma once
// The one-time set-up of a normal run and the command entry the web view
// calls.
#include <functional>
#include <string>

#include "host/dispatcher.h"
#include "platform/platform.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::app {

struct SetupOptions {
  // Tests turn the never-ending background threads off.
  bool start_threads = true;
  // Tests hold the first start's deferred writes back with this: it runs on
  // each writer once it holds its lock (the record lock, the config lock).
  std::function<void()> while_first_files_held = nullptr;
};

// Runs the set-up steps in their fixed order; on success AppState is
// registered, the bar is shown and the tray is built. The error of a fatal
// step comes back as the text.
Status setup_app(platform::Platform& p, const SetupOptions& options = {});

// The program's dispatcher with every command registered, its async
// commands running on the program's thread pool.
host::Dispatcher& program_dispatcher();

// Every page (and control-socket) call lands here: unknown names get the
// "not found" text, and before AppState is registered the state text.
void invoke_handler(const std::string& cmd, const json& args, host::Reply reply);

std::string state_not_managed_text(const std::string& cmd);

// Waits until the files a first start writes after the window shows
// (config.json, the default snippets) are written; at once when there are none.
void wait_for_first_files();

}  // namespace vantle::app
