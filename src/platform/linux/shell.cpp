#include "platform/linux/shell.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "platform/linux/backend.h"
#include "platform/linux/credentials_libsecret.h"
#include "platform/linux/engine_library.h"
#include "platform/linux/engines.h"
#include "platform/linux/piped_child.h"
#include "platform/linux/session.h"
#include "platform/linux/x11.h"
#include "util/random.h"

namespace vantle::shell {
namespace {

// 16 random bytes as 20 Z85 characters: the page's per-launch invoke key.
std::string make_invoke_key() {
  static constexpr char kZ85[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::uint8_t bytes[16];
  random_bytes(bytes, sizeof bytes);
  std::string out;
  for (std::size_t i = 0; i < sizeof bytes; i += 4) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                      (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    char block[5];
    for (int j = 4; j >= 0; --j) {
      block[j] = kZ85[v % 85];
      v /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

struct Shell {
  ShellOptions options;
  std::vector<std::string> argv;  // as started, for a restart
  SetupFn setup;
  bool started = false;
  bool wayland_session = false;  // the backend was chosen for a Wayland session
  std::optional<std::string> setup_error;

  GtkUiLoop* ui = nullptr;
  GtkBarWindow* window = nullptr;
  GtkWebView* view = nullptr;
  GtkAppIntegration* app = nullptr;
  X11Shortcuts* shortcuts = nullptr;
  platform::Platform platform;

  void build(GtkApplication* gapp);
};

gboolean draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  // The window itself is fully transparent; the page paints the pill.
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void Shell::build(GtkApplication* gapp) {
  // Everything here lives until the process ends.
  ui = new GtkUiLoop();

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_title(win, options.title.c_str());
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_resizable(win, FALSE);
  gtk_window_set_skip_taskbar_hint(win, TRUE);
  gtk_window_set_skip_pager_hint(win, TRUE);
  gtk_window_set_keep_above(win, TRUE);
  gtk_window_set_focus_on_map(win, FALSE);
  gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_default_size(win, options.width, options.height);
  gtk_widget_set_size_request(w, options.width, options.height);
  gtk_widget_set_app_paintable(w, TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w)))
    gtk_widget_set_visual(w, rgba);
  g_signal_connect(w, "draw", G_CALLBACK(draw_clear), nullptr);
  // The window only goes away with the process.
  g_signal_connect(w, "delete-event", G_CALLBACK(gtk_true), nullptr);
  gtk_window_move(win, 0, 0);
  gtk_application_add_window(gapp, win);

  window = new GtkBarWindow(*ui, win);
  g_signal_connect(w, "configure-event",
                   G_CALLBACK(+[](GtkWidget* wid, GdkEventConfigure* ev, gpointer bar) {
                     // A window manager may move the bar: keep the known position true.
                     int s = gtk_widget_get_scale_factor(wid);
                     static_cast<GtkBarWindow*>(bar)->note_position({ev->x * s, ev->y * s});
                     return FALSE;
                   }),
                   window);
  view = new GtkWebView(*ui, make_invoke_key());
  gtk_container_add(GTK_CONTAINER(w), view->widget());
  gtk_widget_realize(w);
  window->watch_desktop();
  view->load_start_page();

  app = new GtkAppIntegration(*ui);
  app->set_parent(win);
  app->set_argv(argv);

  platform.ui = ui;
  platform.window = window;
  platform.webview = view;
  shortcuts = new X11Shortcuts(*ui);
  platform.shortcuts = shortcuts;
  platform.tray = new AyatanaTray(*ui, options.tray_id, options.tray_tooltip);
  platform.app = app;
  platform.desktop = new X11Desktop(*ui);
  platform.processes = new PosixProcesses();
  platform.credentials = new LibsecretCredentials();
  platform.capture = new CommandCapture(*platform.processes);
  auto engines = std::make_shared<EngineLibrary>();
  platform.ocr = make_lazy_ocr(engines).release();
  platform.drag = new GtkDragOut(*ui, *window);
  platform.audio = make_lazy_audio(engines).release();
  platform.children = new LinuxChildLauncher();
}

void on_activate(GtkApplication* gapp, gpointer self_p) {
  auto* self = static_cast<Shell*>(self_p);
  if (self->started) {
    // Another start of the program asked us to come forward.
    if (self->app) self->app->second_instance_signalled();
    return;
  }
  self->started = true;
  if (self->options.on_first_instance) self->options.on_first_instance();
  self->build(gapp);
  if (auto st = self->setup(self->platform); !st) {
    self->setup_error = st.error();
    g_application_quit(G_APPLICATION(gapp));
    return;
  }
  // The set-up has fixed the log's place.
  if (self->wayland_session) log_session_backend();
#ifdef VANTLE_TEST_HOOKS
  if (const char* path = std::getenv("VANTLE_CONTROL_SOCKET"); path && *path) {
    auto* sock = new ControlSocket(*self->ui, *self->view, *self->shortcuts);
    if (auto st = sock->start(path); st) {
      self->view->set_control_socket(sock);
    } else {
      std::fprintf(stderr, "control socket: %s\n", st.error().c_str());
    }
  }
#endif
}

}  // namespace

Result<int> run_shell(int argc, char** argv, const ShellOptions& options, SetupFn setup) {
  // Worker threads poll the pointer on their own X connection.
  XInitThreads();
  // A child that closes its input must not kill us through a pipe write.
  ::signal(SIGPIPE, SIG_IGN);

  // Before GTK opens its display: a Wayland session runs through XWayland.
  // Through the environment, so WebKit's web process (which would otherwise
  // connect to the compositor on its own) draws on the same display.
  auto* shell = new Shell();
  if (auto backends =
          session_backends(std::getenv("WAYLAND_DISPLAY"), std::getenv("GDK_BACKEND"))) {
    ::setenv("GDK_BACKEND", backends->c_str(), 1);
    shell->wayland_session = true;
  }
  shell->options = options;
  shell->setup = std::move(setup);
  for (int i = 0; i < argc; ++i) shell->argv.emplace_back(argv[i]);
  GtkApplication* gapp = gtk_application_new(options.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(gapp, "activate", G_CALLBACK(on_activate), shell);
  // The arguments of a start are not used; GApplication must not treat them as files.
  char* only_program[] = {argc > 0 ? argv[0] : const_cast<char*>("Vantle"), nullptr};
  int rc = g_application_run(G_APPLICATION(gapp), 1, only_program);
  if (shell->setup_error) return fail(*shell->setup_error);
  return rc;
}

}  // namespace vantle::shell
