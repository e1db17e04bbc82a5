// The floor of the start-up benchmark: a bare GTK + WebKitGTK window that
// loads a 1 KiB page from a custom scheme and reports when the page first
// talks back (CLOCK_MONOTONIC nanoseconds on stdout).
//
// With "--drift" (the idle benchmark's second floor) the window is see-through
// like the bar's and the page holds one 20 px glyph moving with the bar's
// stepped drift: what that motion alone costs to draw.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// The bar's drift (ui/src/styles.css): 6 held positions each way, 3.8 s.
constexpr const char* kDrift =
    "<style>.g{position:absolute;left:340px;top:4px;width:20px;height:20px;border-radius:6px;"
    "background:#8fd3ff;animation:drift 3.8s step-end infinite}"
    "@keyframes drift{0%{transform:none}10.099%{transform:translateY(-.25px) rotate(-.833deg)}"
    "17.31%{transform:translateY(-.5px) rotate(-1.667deg)}22.569%{transform:translateY(-.75px) "
    "rotate(-2.5deg)}27.431%{transform:translateY(-1px) rotate(-3.333deg)}32.69%{transform:"
    "translateY(-1.25px) rotate(-4.167deg)}39.901%{transform:translateY(-1.5px) rotate(-5deg)}"
    "60.099%{transform:translateY(-1.25px) rotate(-4.167deg)}67.31%{transform:translateY(-1px) "
    "rotate(-3.333deg)}72.569%{transform:translateY(-.75px) rotate(-2.5deg)}77.431%{transform:"
    "translateY(-.5px) rotate(-1.667deg)}82.69%{transform:translateY(-.25px) rotate(-.833deg)}"
    "89.901%,100%{transform:none}}</style><div class=g></div>";

bool g_drift = false;

std::string page() {
  std::string html =
      "<!doctype html><html><head><meta charset=utf-8><title>floor</title>"
      "<style>body{margin:0;background:transparent}.p{position:absolute;left:318px;top:0;width:"
      "64px;"
      "height:28px;border-radius:0 0 14px 14px;background:#121216}</style></head><body><div "
      "class=p></div>" +
      std::string(g_drift ? kDrift : "") +
      "<script>window.webkit.messageHandlers.ready.postMessage({x:318,y:0,w:64,h:28});</"
      "script><!--";
  while (html.size() < 1024 - 4) html += 'x';
  return html + "--></body></html>";
}

void serve(WebKitURISchemeRequest* req, gpointer) {
  static const std::string body = page();
  GInputStream* s = g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr);
  webkit_uri_scheme_request_finish(req, s, gint64(body.size()), "text/html");
  g_object_unref(s);
}

void ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool once = false;
  if (once) return;
  once = true;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::printf("ready %lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_drift = argc > 1 && std::string(argv[1]) == "--drift";
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "floor", serve, nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::ready", G_CALLBACK(ready), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "ready");
  WebKitSettings* settings = webkit_settings_new();
  // The same rendering path as the program.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                              "settings", settings, nullptr));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (g_drift) {
    // See-through like the bar: an RGBA visual and a clear view.
    if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
      gtk_widget_set_visual(win, v);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  gtk_window_set_default_size(GTK_WINDOW(win), 700, 560);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/index.html");
  gtk_widget_show_all(win);
  gtk_main();
}
