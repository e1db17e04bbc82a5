/*
 * Finds code editors on PATH and opens files or addresses through the platform interfaces.
 * resolve_editor turns the setting into an Editor, using detect_editors for "auto", and
 * open_in_code_editor starts that Editor's program with the path. is_heavy decides the light flag
 * where no table row gives it.
 */
#include "app/stub_projects.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "records/unicode.h"
#include "util/tr.h"

namespace vantle::app {
namespace {

struct KnownEditor {
  const char* name;
  const char* program;
  bool light;
};

// Order matters: "auto" takes the first row found on PATH, so with both code and zed installed it
// picks VS Code.
constexpr std::array<KnownEditor, 12> kKnown = {{
    {"VS Code", "code", true},
    {"Cursor", "cursor", true},
    {"Windsurf", "windsurf", true},
    {"Zed", "zed", true},
    {"Sublime Text", "subl", true},
    {"IntelliJ IDEA", "idea", false},
    {"PyCharm", "pycharm", false},
    {"WebStorm", "webstorm", false},
    {"GoLand", "goland", false},
    {"CLion", "clion", false},
    {"Rider", "rider", false},
    {"Fleet", "fleet", false},
}};

// Matches by prefix, so "idea64" counts as heavy through "idea"; a program that matches no row
// counts as light.
bool is_heavy(const std::string& program) {
  return std::any_of(kKnown.begin(), kKnown.end(),
                     [&](const KnownEditor& k) { return !k.light && program.rfind(k.program, 0) == 0; });
}

}  // namespace

std::vector<Editor> detect_editors(platform::Processes& procs) {
  std::vector<Editor> out;
  for (const auto& k : kKnown)
    if (auto path = procs.find_on_path(k.program)) out.push_back({k.name, *path, k.light});
  return out;
}

Result<Editor> resolve_editor(platform::Processes& procs, const std::string& setting) {
  std::string s = records::trim_unicode(setting);
  std::string lower = s;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s.empty() || lower == "auto") {
    auto found = detect_editors(procs);
    if (found.empty())
      return fail(tr("Редактор кода не найден — укажи его в настройках", "No code editor found — set one in settings"));
    return found.front();
  }
  auto invalid = [] {
    return fail(tr("Редактор в настройках указан неверно — выбери его заново",
                   "The editor in settings is invalid — choose it again"));
  };
  // A slash means a path, which must be absolute; whether the program exists isn't checked here.
  if (s.find('/') != std::string::npos) {
    std::filesystem::path p(s);
    if (!p.is_absolute()) return invalid();
    std::string file = p.filename().string();
    return Editor{file, s, !is_heavy(file)};
  }
  // Case counts here, unlike for "auto": "Code" misses the table and is looked up on PATH as
  // typed.
  for (const auto& k : kKnown)
    if (s == k.program)
      if (auto path = procs.find_on_path(k.program)) return Editor{k.name, *path, k.light};
  if (auto path = procs.find_on_path(s)) return Editor{s, *path, !is_heavy(s)};
  return invalid();
}

Status open_in_code_editor(platform::Processes& procs, const Editor& editor, const std::string& path) {
  platform::SpawnSpec spec;
  // The path is an argument of its own, so spaces in it need no quoting.
  spec.argv = {editor.path, path};
  spec.mode = platform::SpawnMode::Detached;
  VANTLE_TRY(procs.spawn(spec));
  return {};
}

Status shell_open(platform::Desktop& desktop, const std::string& target) {
  if (target.find('\0') != std::string::npos) return fail(tr("Недопустимый путь или адрес", "Invalid path or address"));
  return desktop.open(target);
}

}  // namespace vantle::app
