// The floor of the tab-switch benchmark: a bare GTK + WebKitGTK window with
// six tab buttons over a list; a click swaps the list for the other tab's
// rows, nothing more. Prints "ready X Y" (the window's screen position) once
// the page has drawn.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// Shows one fixed page and passes its messages on as text lines on stdout, for the benchmark that
// started it. The page posts to two handlers, ready once after its first frame and probe after
// each click, and each reaches a callback that prints one line. The layout is a contract with
// run_floor in tabs_bench.cpp, which clicks by arithmetic: buttons are 40 wide with a gap of 8
// after a padding of 12, so tab 2 is centred at 12 + 20 + 48 * 2 = 128, and the panel starts 58
// down.
const char* kPage = R"(<!doctype html><html><head><meta charset=utf-8><style>
body{margin:0;background:#16161b;color:#e8e8ee;font:13px sans-serif;width:700px;height:560px;overflow:hidden}
.head{height:58px;display:flex;gap:8px;padding:12px 12px 0;box-sizing:border-box}
.head button{width:40px;height:34px;border:0;border-radius:9px;background:#2a2a33;color:#fff}
.panel{height:502px;overflow:auto;padding:10px 12px;box-sizing:border-box}
.row{display:flex;gap:10px;padding:8px 10px;border-radius:10px;background:#1f1f26;margin-bottom:2px}
.row b{font-weight:600}.row span{color:#9a9aa8}
</style></head><body><div class=head></div><div class=panel id=panel></div><script>
const names = ["Shots", "Projects", "Snippets", "Tasks", "Mail", "Hosts"];
const head = document.querySelector(".head"), panel = document.getElementById("panel");
function show(t) {
  const rows = [];
  for (let i = 0; i < 24; i++) {
    const r = document.createElement("div");
    r.className = "row";
    r.innerHTML = "<b>" + names[t] + " row " + (i + 1) + "</b><span>" + "detail ".repeat(1 + ((i * 7 + t) % 5)) + "</span>";
    rows.push(r);
  }
  panel.replaceChildren(...rows);
}
names.forEach((n, t) => {
  const b = document.createElement("button");
  b.id = "tab-" + t;
  b.textContent = String(t + 1);
  b.onclick = () => show(t);
  head.appendChild(b);
});
show(0);
requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.ready.postMessage(1)));
// The same page timings as the program's (see tabs_bench.cpp), one line per click.
let t0 = 0, rec = {};
window.addEventListener("click", () => {
  t0 = performance.now();
  rec = {};
  requestAnimationFrame(() => {
    rec.frame = performance.now() - t0;
    setTimeout(() => {
      rec.painted = performance.now() - t0;
      window.webkit.messageHandlers.probe.postMessage(JSON.stringify(rec));
    });
  });
}, true);
window.addEventListener("click", () => {
  rec.handled = performance.now() - t0;
  void document.body.offsetHeight;
  rec.laid = performance.now() - t0;
});
</script></body></html>)";

// Global because ready() is connected without user data and needs the window. main sets it before
// the page is loaded.
GtkWidget* win = nullptr;

void ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  int x = 0, y = 0;
  // Gives the position in screen coordinates, which the benchmark adds to its click points. The
  // window must already be realized, which showing it in main takes care of.
  gdk_window_get_origin(gtk_widget_get_window(win), &x, &y);
  std::printf("ready %d %d\n", x, y);
  // Output to a file is buffered in blocks. Without the flush the line could stay in memory while
  // the benchmark polls the file for it.
  std::fflush(stdout);
}

void probe(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
  // The page sends JSON text without line breaks, so each click is exactly one line; the benchmark
  // parses what follows the last "probe ". The string belongs to the caller and is released with
  // g_free.
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  std::printf("probe %s\n", text);
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The part after the double colon must equal the name registered on the next line and the one
  // the page posts to. Connecting first means no message can arrive without a listener.
  g_signal_connect(ucm, "script-message-received::ready", G_CALLBACK(ready), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "ready");
  g_signal_connect(ucm, "script-message-received::probe", G_CALLBACK(probe), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "probe");
  WebKitSettings* settings = webkit_settings_new();
  // The same rendering path as the program.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  // The content manager can only be given at construction, so the view is made with g_object_new.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                            "settings", settings, nullptr));
  win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The same 700 by 560 as the page's body, so the whole page fits without scrolling.
  gtk_window_set_default_size(GTK_WINDOW(win), 700, 560);
  // With no title bar or border, the window's origin is also the page's top left corner, which the
  // click arithmetic relies on.
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  // Beside the program's bar (top centre of a 1920 × 1080 screen), not over it.
  gtk_window_move(GTK_WINDOW(win), 0, 500);
  gtk_container_add(GTK_CONTAINER(win), view);
  // Loading only starts here. Its messages are delivered once gtk_main runs, by which time the
  // window has been shown.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(win);
  // Nothing here quits the loop, so the process serves clicks until it is ended from outside.
  gtk_main();
}
