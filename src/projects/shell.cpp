/*
 * Prepares text and program specs before they reach the platform layer. Paths for users go through
 * display_path, which picks the Windows or the general form at compile time. Targets to open and
 * program arguments pass check_target_text first, and a failure there returns before the desktop
 * or process object is called. The functions keep no state of their own.
 */
#include "projects/shell.h"

#include "projects/scan.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::projects {

std::string windows_display_path(std::string_view p) {
  constexpr std::string_view kVerbatim = "\\\\?\\";
  // Only a drive path loses the four-character prefix. In "\\?\UNC\srv\share" the rest starts with
  // "UN", not a letter and a colon, so the whole text is returned with its prefix.
  if (p.size() >= 4 && p.substr(0, 4) == kVerbatim) {
    auto rest = p.substr(4);
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (rest.size() >= 2 && alpha(rest[0]) && rest[1] == ':') return std::string(rest);
  }
  return std::string(p);
}

std::string display_path(const std::filesystem::path& path) {
#ifdef _WIN32
  return windows_display_path(os::path_to_utf8(path));
#else
  return lossy_utf8(os::path_to_utf8(path));
#endif
}

Status check_target_text(std::string_view text) {
  // A C string ends at its first NUL, so a system call could act on a shorter target than the one
  // given here.
  if (text.find('\0') != std::string_view::npos)
    return fail(tr("Недопустимый путь или адрес", "Invalid path or address"));
  return {};
}

Status shell_open(platform::Desktop* desktop, const std::string& target) {
  VANTLE_TRY_STATUS(check_target_text(target));
  if (!desktop) return fail(tr("Недопустимый путь или адрес", "Invalid path or address"));
  return desktop->open(target);
}

Status spawn_hidden(platform::Processes& procs, platform::SpawnSpec spec) {
  // The spec is taken by value, so forcing the mode here leaves the caller's copy alone and
  // overrides whatever mode it had set.
  spec.mode = platform::SpawnMode::Hidden;
  for (const auto& a : spec.argv) VANTLE_TRY_STATUS(check_target_text(a));
  VANTLE_TRY(procs.spawn(spec));
  return {};
}

bool find_on_path(platform::Processes& procs, const std::string& program) {
  return procs.find_on_path(program).has_value();
}

}  // namespace vantle::projects
