/*
 * Turns the `editor` setting into one program and starts it on a folder or a file. One table holds
 * Windows file names for the pure windows_ functions; the other holds command names looked up on
 * the search path. Detection walks the second table and sorts its finds, and the automatic choice
 * is the first of them that is not a plain text editor. Resolution checks the setting's form
 * before it looks for a program: a malformed value is an error, while a well-formed name that is
 * not installed gives way to the automatic choice.
 */
#include "projects/editors.h"

#include <algorithm>
#include <filesystem>

#include "projects/scan.h"
#include "projects/shell.h"
#include "records/unicode.h"
#include "util/ascii.h"
#include "util/os.h"
#include "util/os_fs.h"
#include "util/tr.h"

namespace vantle::projects {
namespace fs = std::filesystem;
namespace {

// The empty test is needed because all_of is true for an empty range. Non-ASCII letters, spaces
// and slashes are refused.
bool is_command_name(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// Compares the last path component, so a bare command name works as well as a full path. Only the
// input is lowered, so a table row with a capital in `file` could not match. `C:\Apps\Code.exe`
// becomes `code.exe` and finds VS Code; a path ending in a slash has no file name and finds
// nothing.
std::optional<EditorRow> row_for(const std::vector<EditorRow>& table, std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (file.empty()) return std::nullopt;
  std::string lower = records::lower_full(file);
  for (const auto& r : table)
    if (r.file == lower) return r;
  return std::nullopt;
}

bool is_executable_file(const std::string& p) {
  return os::is_executable_file(os::path_from_utf8(p));
}

// When `command` is given, the row is looked up by that name and not by the resolved path, so the
// label follows what was configured. A program with no row gets a generic name and counts as
// light, which lets open_in_editor use it for single files.
Editor editor_at(const std::string& path, std::string_view command = {}) {
  auto row = editor_for_file(command.empty() ? std::string_view(path) : command);
  if (row) return Editor{std::string(row->name), path, row->light, row->text_only};
  return Editor{tr("редакторе", "the editor"), path, true, false};
}

// Relies on detect_editors having sorted its result: light code editors win over IDEs. Plain text
// editors are passed over, so a machine with nothing else gets the error.
Result<Editor> automatic_choice(platform::Processes& procs) {
  for (auto& e : detect_editors(procs))
    if (!e.text_only) return e;
  return fail(tr("Редактор кода не найден — укажи его в настройках",
                 "No code editor found — set one in settings"));
}

}  // namespace

// --- Windows rules -------------------------------------------------------------

const std::vector<EditorRow> WINDOWS_EDITOR_TABLE = {
    {"code.exe", "VS Code", true, false},
    {"cursor.exe", "Cursor", true, false},
    {"windsurf.exe", "Windsurf", true, false},
    {"zed.exe", "Zed", true, false},
    {"idea64.exe", "IntelliJ IDEA", false, false},
    {"pycharm64.exe", "PyCharm", false, false},
    {"webstorm64.exe", "WebStorm", false, false},
    {"rider64.exe", "Rider", false, false},
    {"clion64.exe", "CLion", false, false},
    {"goland64.exe", "GoLand", false, false},
    {"rustrover64.exe", "RustRover", false, false},
    {"phpstorm64.exe", "PhpStorm", false, false},
    {"fleet.exe", "Fleet", true, false},
    {"sublime_text.exe", "Sublime Text", true, false},
    {"notepad++.exe", "Notepad++", true, true},
};

bool windows_is_local_exe_path(std::string_view t) {
  std::string_view p = t;
  // Dropping the verbatim prefix lets `\\?\C:\x.exe` pass the drive test below, while
  // `\\?\UNC\host\x.exe` fails it because the second character left is `N`, not a colon.
  if (p.rfind("\\\\?\\", 0) == 0) p.remove_prefix(4);
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // The slash after the colon is required: `C:x.exe` would depend on the current folder of that
  // drive. It also guarantees that the search for the last slash below finds one.
  if (!(p.size() >= 3 && alpha(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/'))) return false;
  auto slash = p.find_last_of("/\\");
  std::string_view file = p.substr(slash + 1);
  auto dot = file.rfind('.');
  // A dot at position 0 means the name is nothing but an extension, as in `C:\.exe`, and is
  // refused.
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_iequals(file.substr(dot + 1), "exe");
}

bool windows_is_valid_editor_setting(std::string_view setting) {
  std::string t = records::trim_unicode(setting);
  if (t.empty() || ascii_iequals(t, "auto")) return true;
  // A colon or either slash marks the text as a path, so `code:1` is judged by the path rule and
  // refused.
  if (t.find_first_of("/\\:") != std::string::npos) return windows_is_local_exe_path(t);
  return is_command_name(t);
}

std::optional<EditorRow> windows_editor_for_file(std::string_view path) {
  return row_for(WINDOWS_EDITOR_TABLE, path);
}

// Builds paths without testing that they exist. Fixed install locations come first, then the
// contents of the `bin` folders, added unfiltered, so the result can name files that are not
// editors.
std::vector<std::string> windows_editor_candidates(const EnvLookup& env, const ListDir& list) {
  std::vector<std::string> out;
  // Adds a backslash only where the base lacks a separator, so `C:\Apps` and `C:\Apps\` give the
  // same result. An empty base gets no leading backslash.
  auto join = [](std::string base, std::initializer_list<std::string_view> parts) {
    for (auto part : parts) {
      if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
      base += part;
    }
    return base;
  };
  auto local = env("LOCALAPPDATA");
  auto pf = env("ProgramFiles");
  auto pf86 = env("ProgramFiles(x86)");
  if (local) {
    out.push_back(join(*local, {"Programs", "Microsoft VS Code", "Code.exe"}));
    out.push_back(join(*local, {"Programs", "cursor", "Cursor.exe"}));
    out.push_back(join(*local, {"Programs", "Windsurf", "Windsurf.exe"}));
    out.push_back(join(*local, {"Programs", "Zed", "zed.exe"}));
    out.push_back(join(*local, {"JetBrains", "Toolbox", "apps", "Fleet", "Fleet.exe"}));
  }
  // An unset variable is skipped. If both variables name the same folder, its candidates appear
  // twice, as duplicates are not removed.
  for (const auto& base : {pf, pf86}) {
    if (!base) continue;
    out.push_back(join(*base, {"Microsoft VS Code", "Code.exe"}));
    out.push_back(join(*base, {"Sublime Text", "sublime_text.exe"}));
    out.push_back(join(*base, {"Notepad++", "notepad++.exe"}));
  }
  // IDE folder names are not known in advance, so the roots are listed: an entry `X` under
  // `C:\Program Files\JetBrains` contributes each name found in `C:\Program
  // Files\JetBrains\X\bin`.
  std::vector<std::string> roots;
  if (local) roots.push_back(join(*local, {"Programs"}));
  if (pf) roots.push_back(join(*pf, {"JetBrains"}));
  if (pf86) roots.push_back(join(*pf86, {"JetBrains"}));
  for (const auto& root : roots)
    for (const auto& e : list(root)) {
      std::string bin = join(root, {e, "bin"});
      for (const auto& f : list(bin)) out.push_back(join(bin, {f}));
    }
  return out;
}

// --- this platform ---------------------------------------------------------------

// Programs as they are named on the search path, in detection order.
const std::vector<EditorRow> EDITOR_TABLE = {
    {"code", "VS Code", true, false},
    {"cursor", "Cursor", true, false},
    {"windsurf", "Windsurf", true, false},
    {"zed", "Zed", true, false},
    {"zeditor", "Zed", true, false},
    {"fleet", "Fleet", true, false},
    {"sublime_text", "Sublime Text", true, false},
    {"subl", "Sublime Text", true, false},
    {"idea", "IntelliJ IDEA", false, false},
    {"idea.sh", "IntelliJ IDEA", false, false},
    {"pycharm", "PyCharm", false, false},
    {"pycharm.sh", "PyCharm", false, false},
    {"webstorm", "WebStorm", false, false},
    {"webstorm.sh", "WebStorm", false, false},
    {"rider", "Rider", false, false},
    {"rider.sh", "Rider", false, false},
    {"clion", "CLion", false, false},
    {"clion.sh", "CLion", false, false},
    {"goland", "GoLand", false, false},
    {"goland.sh", "GoLand", false, false},
    {"rustrover", "RustRover", false, false},
    {"rustrover.sh", "RustRover", false, false},
    {"phpstorm", "PhpStorm", false, false},
    {"phpstorm.sh", "PhpStorm", false, false},
    {"gnome-text-editor", "Text Editor", true, true},
    {"gedit", "gedit", true, true},
    {"kate", "Kate", true, true},
    {"mousepad", "Mousepad", true, true},
    {"xed", "Xed", true, true},
    {"pluma", "Pluma", true, true},
};

std::optional<EditorRow> editor_for_file(std::string_view path) {
  return row_for(EDITOR_TABLE, path);
}

// `light` outranks `text_only`: idea, gedit, zed become zed, gedit, idea. A text editor can
// therefore stand before an IDE, which is why automatic_choice has to test text_only itself.
void sort_editors(std::vector<Editor>& editors) {
  std::stable_sort(editors.begin(), editors.end(), [](const Editor& a, const Editor& b) {
    if (a.light != b.light) return a.light;
    return !a.text_only && b.text_only;
  });
}

bool is_valid_editor_setting(std::string_view setting) {
  std::string t = records::trim_unicode(setting);
  if (t.empty() || ascii_iequals(t, "auto")) return true;
  // A slash makes it a path. A backslash does not here, so text holding one without a slash fails
  // the command name rule.
  if (t.find('/') != std::string::npos) return is_local_disk_path(os::path_from_utf8(t));
  return is_command_name(t);
}

std::vector<Editor> detect_editors(platform::Processes& procs) {
  std::vector<Editor> out;
  for (const auto& row : EDITOR_TABLE) {
    // Rows may share a display name, such as `zed` and `zeditor`. The first one found is kept and
    // the later rows are not looked up.
    if (std::any_of(out.begin(), out.end(), [&](const Editor& e) { return e.name == row.name; }))
      continue;
    if (auto path = procs.find_on_path(std::string(row.file)))
      out.push_back(Editor{std::string(row.name), lossy_utf8(*path), row.light, row.text_only});
  }
  sort_editors(out);
  return out;
}

// text_only is not written out. No editors gives an empty array, not null.
ordered_json editors_json(const std::vector<Editor>& editors) {
  ordered_json out = ordered_json::array();
  for (const auto& e : editors) {
    ordered_json o;
    o["name"] = e.name;
    o["path"] = e.path;
    o["light"] = e.light;
    out.push_back(std::move(o));
  }
  return out;
}

Result<Editor> resolve_editor(platform::Processes& procs, const std::string& setting) {
  std::string t = records::trim_unicode(setting);
  if (!is_valid_editor_setting(t))
    return fail(tr("Редактор в настройках указан неверно — выбери его заново",
                   "The editor in settings is invalid — choose it again"));
  if (t.empty() || ascii_iequals(t, "auto")) return automatic_choice(procs);
  if (t.find('/') != std::string::npos) {
    // A configured program that is gone falls back to the automatic choice.
    std::string path = os::path_to_utf8(os::path_from_utf8(t).lexically_normal());
    // The normalised path is both tested and kept, so `/opt/a/../zed/zed` is started as
    // `/opt/zed/zed`.
    if (is_executable_file(path)) return editor_at(path);
    return automatic_choice(procs);
  }
  if (auto path = procs.find_on_path(t)) return editor_at(lossy_utf8(*path), t);
  return automatic_choice(procs);
}

// The target goes last, after any switch. Notepad++ needs the switch to show a folder as a
// workspace instead of opening its files. With the error_code overload, a failed lookup counts as
// not a folder and does not throw.
Status open_in_code_editor(platform::Processes& procs, const Editor& editor,
                           const std::string& target) {
  platform::SpawnSpec spec;
  spec.argv = {editor.path};
  std::error_code ec;
  if (editor.name == "Notepad++" && fs::is_directory(target, ec))
    spec.argv.push_back("-openFoldersAsWorkspace");
  spec.argv.push_back(display_path(target));
  return spawn_hidden(procs, std::move(spec));
}

Status open_in_editor(const platform::Platform& p, const std::string& setting,
                      const std::string& file) {
  if (p.processes) {
    std::optional<Editor> chosen;
    // An error from resolve_editor is dropped here, so a bad setting still opens the file. The
    // fallback below does not test text_only, so a plain text editor is acceptable for a single
    // file.
    if (auto e = resolve_editor(*p.processes, setting); e && e->light) chosen = *e;
    if (!chosen)
      for (auto& e : detect_editors(*p.processes))
        if (e.light) {
          chosen = e;
          break;
        }
    if (chosen) return open_in_code_editor(*p.processes, *chosen, file);
  }
  // No light editor: the desktop's handler for the file stands in for Notepad.
  return shell_open(p.desktop, file);
}

}  // namespace vantle::projects
