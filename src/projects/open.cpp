/*
 * Opens a listed project in an editor, the file manager or a terminal and answers the name of that
 * place. The path must first be found among the listed projects, then `how` selects the launcher.
 * A failure on the way returns at once, before the opening time is written to the host's project
 * lists.
 */
#include "projects/open.h"

#include <fmt/format.h>

#include <system_error>

#include "config/config.h"
#include "platform/words.h"
#include "projects/editors.h"
#include "projects/shell.h"
#include "util/clock.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::projects {
namespace fs = std::filesystem;

const std::vector<std::string> TERMINALS = {
    "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "kitty",
    "alacritty",           "xterm"};

namespace {

Result<std::string> open_in_terminal(platform::Processes& procs, const fs::path& folder) {
  std::error_code ec;
  // The folder may have vanished since it was listed; testing here gives that case its own error
  // before a terminal is sought.
  if (!fs::is_directory(folder, ec)) return fail(tr("Папка не найдена", "Folder not found"));
  for (const auto& name : TERMINALS) {
    auto term = procs.find_on_path(name);
    if (!term) continue;
    // The terminal starts in the project folder; no shell line is ever built.
    platform::SpawnSpec spec;
    spec.argv = {*term};
    spec.cwd = os::path_to_utf8(folder);
    spec.mode = platform::SpawnMode::Detached;
    // A name missing from the PATH moves the search on, but a terminal that is found and fails to
    // start ends it with that error.
    VANTLE_TRY(procs.spawn(spec));
    return tr("терминале", "the terminal");
  }
  return fail(tr("Терминал не найден: установи x-terminal-emulator или xterm",
                 "No terminal found: install x-terminal-emulator or xterm"));
}

}  // namespace

Result<std::string> open_project(host::Host& h, ProjectCache& cache, const std::string& path,
                                 const std::string& how) {
  fs::path folder = VANTLE_TRY(find_listed_project(h, cache, path));
  auto& p = h.platform();
  if (!p.processes) return fail("no process support");
  std::string where;
  if (how == "editor") {
    Editor editor = VANTLE_TRY(resolve_editor(*p.processes, h.config().editor));
    VANTLE_TRY_STATUS(open_in_code_editor(*p.processes, editor, os::path_to_utf8(folder)));
    where = editor.name;
  } else if (how == "explorer") {
    VANTLE_TRY_STATUS(shell_open(p.desktop, display_path(folder)));
    where = platform::word(platform::Word::FileManager);
  } else if (how == "terminal") {
    where = VANTLE_TRY(open_in_terminal(*p.processes, folder));
  } else {
    return fail(
        fmt::format(fmt::runtime(tr("Неизвестное действие: {}", "Unknown action: {}")), how));
  }
  std::int64_t now = now_ms();
  // Keyed by the path as the caller gave it, not by the folder found for it.
  h.update_project_lists([&](host::ProjectLists& l) { l.recent[path] = now; });
  return where;
}

}  // namespace vantle::projects
