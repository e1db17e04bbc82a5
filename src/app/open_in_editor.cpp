#include "app/open_in_editor.h"

#include "app/app_state.h"
#include "app/stub_projects.h"

namespace vantle::app {

Status open_in_editor(AppState& st, const std::string& editor_setting, const std::string& path) {
  auto& p = st.platform;
  if (p.processes) {
    std::optional<Editor> chosen;
    if (auto e = resolve_editor(*p.processes, editor_setting); e && e->light) chosen = *e;
    if (!chosen) {
      for (auto& e : detect_editors(*p.processes))
        if (e.light) {
          chosen = e;
          break;
        }
    }
    if (chosen) return open_in_code_editor(*p.processes, *chosen, path);
  }
  // No light editor: there is no Notepad here, so the desktop's text handler opens it.
  if (!p.desktop) return fail("no desktop");
  return shell_open(*p.desktop, path);
}

}  // namespace vantle::app
