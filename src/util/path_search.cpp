/*
 * Turns a bare program name into the path of the first matching executable, trying the folders of
 * a PATH value in order. Names that already contain a path separator get nullopt, and folder
 * entries that are empty or relative are skipped. The Windows half also has to choose extensions,
 * which it takes from PATHEXT.
 */
#include "util/path_search.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "util/ascii.h"
#include "util/os.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantle {

#ifdef _WIN32

namespace {

// Empty pieces are kept: "a;;b" gives "a", "" and "b", and an empty input gives one empty piece.
// Callers drop them.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (true) {
    std::size_t at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// The extensions that make a name runnable, ".COM;.EXE;.BAT;.CMD" unless
// PATHEXT says otherwise.
std::vector<std::string> runnable_extensions() {
  auto value = os::get_env("PATHEXT");
  std::vector<std::string> out;
  for (auto& e : split(value && !value->empty() ? *value : ".COM;.EXE;.BAT;.CMD", ';'))
    if (e.size() > 1 && e[0] == '.') out.push_back(ascii_lower(e));
  return out;
}

}  // namespace

bool is_executable_file(const std::string& path) {
  DWORD attrs = GetFileAttributesW(os::path_from_utf8(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::string> search_path_value(std::string_view program,
                                             std::string_view path_value) {
  if (program.empty() || program.find_first_of("/\\:") != std::string_view::npos)
    return std::nullopt;
  auto exts = runnable_extensions();
  std::string name(program);
  // Only a listed extension counts: with the default list "python3.11" ends in ".11", so it is
  // still tried as "python3.11.exe". The list is in lower case, hence the ascii_lower on the name.
  auto dot = name.rfind('.');
  bool has_runnable_ext =
      dot != std::string::npos &&
      std::find(exts.begin(), exts.end(), ascii_lower(name.substr(dot))) != exts.end();
  for (auto& dir : split(path_value, ';')) {
    // As on Linux, an empty or relative entry is never the current folder.
    if (dir.empty() || !os::path_from_utf8(dir).is_absolute()) continue;
    std::string base = dir;
    if (base.back() != '\\' && base.back() != '/') base.push_back('\\');
    base += name;
    if (has_runnable_ext && is_executable_file(base)) return base;
    // A name that already has such an extension is tried only as it stands, never as
    // "git.exe.com".
    if (has_runnable_ext) continue;
    // The extensions are all tried in one folder before the next, so folder order outranks
    // extension order.
    for (auto& ext : exts)
      if (is_executable_file(base + ext)) return base + ext;
  }
  return std::nullopt;
}

#else

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> search_path_value(std::string_view program,
                                             std::string_view path_value) {
  if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = path_value;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty or relative entry ("a::b", a leading or trailing ':', "bin")
    // would otherwise run whatever lies in the current folder under a
    // well-known name.
    if (!dir.empty() && dir.front() == '/') {
      std::string cand = std::string(dir) + "/" + std::string(program);
      if (is_executable_file(cand)) return cand;
    }
    // Tested after the lookup, so the last folder, which has no ':' behind it, is tried too.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

#endif

}  // namespace vantle
