#pragma once
// Hooks on the bar window's web view: reload after the web process died,
// the memory target while the bar is compact, and the page told when nobody
// can see the bar (its animations wait meanwhile).
namespace vantle::app {

struct AppState;

void install_webview_failure_hook(AppState& st);
void on_webview_process_failed(AppState& st);
void apply_memory_target(AppState& st, bool low);
void install_seen_hook(AppState& st);

}  // namespace vantle::app
