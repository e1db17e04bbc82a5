#include "app/setup.h"

#include <fmt/format.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/bar.h"
#include "app/commands.h"
#include "app/entry.h"
#include "app/hotkeys.h"
#include "app/modules.h"
#include "app/settings.h"
#include "app/state_file.h"
#include "app/thread_pool.h"
#include "app/tray.h"
#include "app/webview_hooks.h"
#include "config/config.h"
#include "config/credentials.h"
#include "config/paths.h"
#include "config/secrets.h"
#include "records/mail_accounts.h"
#include "records/records.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/os.h"
#include "util/os_fs.h"
#include "util/random.h"
#include "webui/webui.h"

namespace vantle::app {
namespace {

// Index entries for credentials stored without one (mail accounts of
// mail.json, then the configuration's AI connections).
void reconcile_stored_secrets(AppState& st) {
  config::ReconcileSources src;
  for (const auto& a : records::load_mail_accounts(st.paths.profile_dir))
    src.mail_account_ids.push_back(a.meta.id);
  for (const auto& c : config_snapshot(st).aiConnections) src.ai_connection_ids.push_back(c.id);
  config::reconcile_secrets(st.paths.profile_dir, st.platform.credentials, src);
}

// Every subsystem's commands, registered in one place.
void register_all_commands(Dispatcher& d) {
  StateCommands core(d, [] -> AppState& { return app_state(); });
  register_core_commands(core);
  for (auto& m : modules()) m->register_commands(d);
}

void start_modules(host::Phase phase) {
  for (auto& m : modules()) m->start(phase);
}

// The long-lived threads, in their start order. Each runs until the process ends.
void start_threads_after_window(AppState& st) {
  std::thread([&st] { hover_loop(st); }).detach();
  start_modules(host::Phase::AfterWindow);
}

void start_late_threads() {
  start_modules(host::Phase::Late);
}

}  // namespace

std::string state_not_managed_text(const std::string& cmd) {
  return fmt::format(
      "state not managed for field `st` on command `{}`. You must call `.manage()` before using "
      "this command",
      cmd);
}

Dispatcher& program_dispatcher() {
  // Both live until the process ends: tasks may still run when it quits.
  static ThreadPool* pool = new ThreadPool(32);
  static Dispatcher* d = [] {
    auto* disp = new Dispatcher;
    disp->set_async_runner([](std::function<void()> task) { pool->submit(std::move(task)); });
    register_all_commands(*disp);
    return disp;
  }();
  return *d;
}

void invoke_handler(const std::string& cmd, const json& args, host::Reply reply) {
  Dispatcher& d = program_dispatcher();
  AppState* st = find_app_state();
  if (!st) {
    reply(fail(d.has(cmd) ? state_not_managed_text(cmd) : command_not_found_text(cmd)));
    return;
  }
  d.dispatch(cmd, args, std::move(reply));
}

namespace {

// The page's commands reach the dispatcher through the web view.
void connect_page(platform::Platform& p) {
  if (p.webview)
    p.webview->set_command_handler(
        [](const std::string& cmd, const json& args, platform::WebView::Reply reply) {
          invoke_handler(cmd, args, std::move(reply));
        });
}

// Steps 1 to 4: the data directory, the profile folder, the screens folder
// (created with its parents) and the file names.
Result<DataPaths> prepare_folders(platform::Platform& p) {
  auto ctx = webui::build_app_context();
  if (!ctx) return fail(ctx.error());
  auto data_dir = VANTLE_TRY(config::resolve_data_dir(ctx->identifier));
  std::filesystem::path profile_dir = config::app_profile_dir(data_dir, p.credentials);
  DataPaths paths;
  paths.data_dir = data_dir;
  paths.profile_dir = profile_dir;
  paths.screens_dir = profile_dir / "screens";
  // The user's data is theirs alone: new folders 0700, and what an older
  // start left is tightened the same way (and its abandoned temporary files go).
  if (int err = os::make_private_dirs(paths.screens_dir); err != 0)
    return fail(fmt::format("{}: {}", os::path_to_utf8(paths.screens_dir),
                            std::generic_category().message(err)));
  config::tidy_data_dir(data_dir);
  paths.config_file = profile_dir / "config.json";
  paths.state_file = profile_dir / "state.json";
  paths.snippets_file = profile_dir / "snippets.json";
  paths.tasks_file = profile_dir / "tasks.json";
  return paths;
}

// Steps 5 to 8: the log, then the panic hook, the first line and the
// credential suffix.
void start_log(const DataPaths& paths) {
  set_log_path(paths.profile_dir / "vantle.log");
  install_panic_hook();
  write_log("INFO", "Vantle 0.1.0 запущен");
  config::fix_credential_suffix(paths.data_dir, paths.profile_dir);
}

// Step 9: the device identity, shared by every profile folder. A missing
// file is written once, with the new id (not first with the defaults and
// then again): the same bytes with one fsync fewer before the window.
Result<State> load_device_identity(const DataPaths& paths) {
  auto device_file = paths.data_dir / "state.json";
  std::optional<State> found = read_state_file(device_file);
  State device = found.value_or(State{});
  if (device.deviceId.empty()) {
    device.deviceId = random_hex(16);
    if (auto w = write_state_file(device_file, device); !w) {
      if (!found) log_error(w.error());  // the defaults' write would have failed the same way
      return fail(w.error());
    }
  }
  return device;
}

// Step 12: the profile's working state carries the device id; a missing
// file is written once, as above.
State load_working_state(const DataPaths& paths, const State& device) {
  std::optional<State> found = read_state_file(paths.state_file);
  State working = found.value_or(State{});
  if (working.deviceId.empty()) {
    working.deviceId = device.deviceId;
    if (auto w = write_state_file(paths.state_file, working); !w) {
      if (!found) log_error(w.error());  // as for the defaults' write, then the id's
      log_error(w.error());
    }
  }
  return working;
}

// Step 16: the one AppState, registered; from here commands can run.
AppState& register_state(platform::Platform& p, const DataPaths& paths, const config::Config& cfg,
                         State working) {
  auto owned = std::make_unique<AppState>();
  owned->paths = paths;
  owned->platform = p;
  owned->dispatcher = &program_dispatcher();
  owned->config.value = cfg;
  owned->state.value = std::move(working);
  return register_app_state(std::move(owned));
}

// Files a first start writes that nothing needs before the window shows:
// the default snippets and config.json. Each has its own writer (an fsync
// each, at the same time) while the window comes up. A writer holds the
// file's lock (the record lock, the config lock) from before the set-up goes
// on until its write is done, so the page's first get_snippets or
// save_config waits for the file instead of finding none or being
// overwritten by it.
std::mutex& first_files_mu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::shared_future<void>>& first_files_done() {
  static std::vector<std::shared_future<void>> done;
  return done;
}

void write_later(std::mutex& lock, std::function<void()> write,
                 const std::function<void()>& while_held) {
  auto held = std::make_shared<std::promise<void>>();
  auto done = std::make_shared<std::promise<void>>();
  {
    std::lock_guard lk(first_files_mu());
    first_files_done().push_back(done->get_future().share());
  }
  std::thread([&lock, write = std::move(write), held, done, while_held] {
    {
      std::lock_guard lk(lock);
      held->set_value();
      if (while_held) while_held();
      write();
    }
    done->set_value();
  }).detach();
  held->get_future().wait();
}

void write_first_files_later(AppState& st, std::optional<std::string> snippets,
                             std::optional<config::Config> cfg,
                             const std::function<void()>& while_held) {
  if (snippets)
    write_later(
        records::record_store_lock(),
        [&st, text = std::move(*snippets)] {
          // No save hook: it is not installed yet, and a first start has nothing to sync.
          if (auto w = atomic_write(st.paths.snippets_file, text); !w) log_error(w.error());
        },
        while_held);
  if (cfg)
    write_later(
        st.config.mu,
        [&st, c = std::move(*cfg)] { config::write_config_at_setup(st.paths.config_file, c); },
        while_held);
}

// Step 18: the bar window placed, click-through, watched and shown.
void show_bar(AppState& st, const config::Config& cfg) {
  auto& p = st.platform;
  if (!p.window) panic("main window");
  st.bar_window = p.window->native_handle();
  place_bar(st, cfg.monitor == "cursor");
  p.window->set_input_region(std::nullopt);
  show_pill_parts(st);
  install_webview_failure_hook(st);
  install_seen_hook(st);
  p.window->show();
}

}  // namespace

void wait_for_first_files() {
  std::vector<std::shared_future<void>> done;
  {
    std::lock_guard lk(first_files_mu());
    done.swap(first_files_done());
  }
  for (auto& d : done) d.wait();
}

Status setup_app(platform::Platform& p, const SetupOptions& options) {
  connect_page(p);
  DataPaths paths = VANTLE_TRY(prepare_folders(p));
  start_log(paths);
  State device = VANTLE_TRY(load_device_identity(paths));
  config::set_key_origins_path(paths.profile_dir / "key-origins.json");
  auto setup_cfg = config::read_config_at_setup(paths.config_file, p.processes);
  const config::Config& cfg = setup_cfg.cfg;
  State working = load_working_state(paths, device);
  std::optional<std::string> snippets = records::default_snippets_text(paths);
  // Step 14: the page shows the screenshots by their local image address.
  if (p.webview) VANTLE_TRY_STATUS(p.webview->allow_asset_dir(paths.screens_dir));

  AppState& st = register_state(p, paths, cfg, std::move(working));
  write_first_files_later(st, std::move(snippets),
                          setup_cfg.write ? std::optional(cfg) : std::nullopt,
                          options.while_first_files_held);
  // Start at login needs the state; nothing before this point depends on it.
  apply_autostart(st, cfg.autostart);
  if (p.app)
    p.app->on_second_instance([] {
      if (auto* s = find_app_state()) on_second_instance(*s);
    });
  (void)register_hotkeys(st, cfg);  // errors stay in RegisteredHotkeys for get_status
  show_bar(st, cfg);

  if (options.start_threads) start_threads_after_window(st);
  reconcile_stored_secrets(st);
  if (options.start_threads) start_late_threads();
  build_tray_menu(st);
  return {};
}

}  // namespace vantle::app
