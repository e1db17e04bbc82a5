// The Windows shell: the main thread's message loop as the UI thread, one
// instance per user, and the seam's Win32 backends. The page host and text
// recognition stay stand-ins (standins.h).
#include "platform/shell.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/windows/app_integration.h"
#include "platform/windows/audio.h"
#include "platform/windows/bar_window.h"
#include "platform/windows/capture.h"
#include "platform/windows/control_pipe.h"
#include "platform/windows/credentials.h"
#include "platform/windows/desktop.h"
#include "platform/windows/drag_out.h"
#include "platform/windows/processes.h"
#include "platform/windows/shortcuts.h"
#include "platform/windows/standins.h"
#include "platform/windows/tray.h"
#include "platform/windows/ui_loop.h"
#include "util/os.h"

namespace vantle::shell {
namespace {

// The second start: hands its arguments and folder to the running one.
Status hand_over(win::WinAppIntegration& app, int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Taking an error code keeps current_path from throwing; if the folder cannot be read, an empty
  // string is sent instead.
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return app.signal_first(args, ec ? std::string() : os::path_to_utf8(cwd));
}

#ifdef VANTLE_TEST_HOOKS
// Does nothing unless the environment variable names a pipe. The callbacks keep references to the
// view and the tray, which is sound because run_shell never frees either.
void start_control_pipe(platform::UiLoop& ui, win::StandinWebView& view, win::WinTray& tray) {
  const char* name = std::getenv("VANTLE_CONTROL_SOCKET");
  if (!name || !*name) return;
  auto* pipe = new win::ControlPipe(
      ui,
      [&view](const std::string& cmd, const nlohmann::json& args, platform::WebView::Reply r) {
        view.handle_command(cmd, args, std::move(r));
      },
      [&tray](const std::string& what) -> nlohmann::json {
        if (what == "page") return {{"pid", GetCurrentProcessId()}};
        if (what == "tray") return {{"shown", tray.shown()}};
        return nullptr;
      });
  if (auto st = pipe->start(name); !st) {
    std::fprintf(stderr, "control socket: %s\n", st.error().c_str());
    delete pipe;
    return;
  }
  // From here on the sink uses the pipe, so it is never deleted; only a failed start above frees
  // it.
  view.set_event_sink([pipe](const std::string& event, const nlohmann::ordered_json& payload) {
    pipe->broadcast(event, payload);
  });
}
#endif

}  // namespace

// The instance is claimed before a window or tray icon is made, so a second start passes on its
// arguments and returns 0 without showing anything. The first one builds the backends, gives them
// to setup and then stays in the message loop. A failure on the way returns its error before the
// loop starts.
Result<int> run_shell(int argc, char** argv, const ShellOptions& options, SetupFn setup) {
  // Everything here lives until the process ends.
  auto* loop = new win::WinUiLoop();
  win::AppIntegrationOptions app_options;
  app_options.instance_name = options.app_id;
  app_options.ui = loop;
  auto* app = new win::WinAppIntegration(app_options);
  bool first = VANTLE_TRY(app->claim_instance());
  if (!first) {
    VANTLE_TRY_STATUS(hand_over(*app, argc, argv));
    return 0;
  }
  if (options.on_first_instance) options.on_first_instance();

  // The window's size is given in logical pixels; the window takes physical ones.
  const double scale = GetDpiForSystem() / 96.0;
  // At 144 DPI the scale is 1.5, so a width of 301 gives 451.5 and is cut to 451.
  auto* window = new win::WinBarWindow(
      {static_cast<int>(options.width * scale), static_cast<int>(options.height * scale)});
  auto* view = new win::StandinWebView();
  auto* tray = new win::WinTray(options.tray_tooltip);
  auto* processes = new win::WinProcesses();

  platform::Platform p;
  p.ui = loop;
  p.window = window;
  p.webview = view;
  p.shortcuts = new win::WinShortcuts(loop);
  p.tray = tray;
  p.app = app;
  p.desktop = new win::WinDesktop();
  p.processes = processes;
  p.credentials = new win::WinCredentials();
  p.capture = new win::WinScreenCapture();
  p.ocr = new win::StandinOcr();
  p.drag = new win::OleDragOut();
  p.audio = new win::WasapiCapture();
  p.children = new win::WinChildLauncher();
  // Runs on this thread before any message is handled, with the fields above already filled in.
  VANTLE_TRY_STATUS(setup(p));
#ifdef VANTLE_TEST_HOOKS
  start_control_pipe(*loop, *view, *tray);
#endif
  // Blocks until the loop ends; its value is the result of the whole run.
  return loop->run();
}

}  // namespace vantle::shell
