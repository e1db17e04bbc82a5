/*
 * Turns clicks on the tray menu into actions by item id. The item list and the click handler share
 * the ids as plain strings, so an id changed in one must be changed in the other.
 */
#include "app/tray.h"

#include "app/app_state.h"
#include "app/entry.h"
#include "projects/editors.h"
#include "projects/shell.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::app {

std::vector<platform::TrayItem> tray_items() {
  return {
      {"config", tr("Открыть config.json", "Open config.json")},
      {"shots", tr("Папка скринов", "Screenshots folder")},
      {"quit", tr("Выход", "Quit")},
  };
}

void build_tray_menu(AppState& st) {
  auto* tray = st.platform.tray;
  if (!tray) return;
  // The handler keeps a reference to st, so st must outlive it.
  tray->on_item([&st](const std::string& id) { on_tray_menu(st, id); });
  tray->set_menu(tray_items());
}

void rebuild_tray_menu(AppState& st) {
  // tr picks the labels during this call, so the English flag must be set before it.
  if (st.platform.tray) st.platform.tray->set_menu(tray_items());
}

void on_tray_menu(AppState& st, const std::string& id) {
  if (id == "config") {
    (void)projects::open_in_editor(st.platform, config_snapshot(st).editor,
                                   os::path_to_utf8(st.paths.config_file));
  } else if (id == "shots") {
    (void)projects::shell_open(st.platform.desktop, os::path_to_utf8(st.paths.screens_dir));
  } else if (id == "quit") {
    exit_app(st, 0);
  }
}

}  // namespace vantle::app
