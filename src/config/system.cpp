/*
 * Answers questions whose rules depend on the operating system: where projects usually live, which
 * folder and editor settings are acceptable, and which interface language to use. The rule
 * functions take the environment, folder test or program search as parameters where they need
 * them, so most can run on made-up facts. The unprefixed functions at the end supply the real ones
 * and choose the rule set at compile time. Language and PATH lookup use the POSIX rules in either
 * case.
 */
#include "config/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "records/unicode.h"
#include "util/ascii.h"
#include "util/os.h"
#include "util/path_search.h"

namespace vantle::config::sys {

namespace fs = std::filesystem;

EnvFn process_env() {
  return [](const char* name) -> std::optional<std::string> { return os::get_env(name); };
}

namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Spaces and separators fail, so a setting with arguments such as "code -w" is rejected. The
// ranges are spelled out in ASCII, which keeps the result independent of the C locale.
bool is_command_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool real_is_dir(const std::string& p) {
  // With the error_code overload, a path that is missing or cannot be examined gives false instead
  // of throwing.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Primary language subtag of a locale text such as "ru_RU.UTF-8" or "uk".
std::string primary_language(std::string_view locale) {
  // "ru_RU.UTF-8" is cut at the underscore and gives "ru"; "C.UTF-8" is cut at the dot and gives
  // "c". With no separator, find_first_of returns npos and substr keeps the whole text.
  std::size_t end = locale.find_first_of("_.@-");
  std::string lang(locale.substr(0, end));
  for (auto& c : lang)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lang;
}

}  // namespace

// --- Windows rules ---------------------------------------------------------

std::vector<std::string> windows_default_project_roots(const EnvFn& env, const IsDirFn& is_dir) {
  std::vector<std::string> roots;
  if (auto home = env("USERPROFILE")) {
    std::string base = *home;
    // A separator is added only when the profile path lacks one, so "C:\Users\x" leads to
    // "C:\Users\x\dev".
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    for (const char* sub : {"source\\repos", "Projects", "dev", "code"}) {
      std::string p = base + sub;
      if (is_dir(p)) roots.push_back(p);
    }
  }
  // Checked whether or not USERPROFILE is set.
  if (is_dir("D:\\")) roots.emplace_back("D:\\");
  return roots;
}

bool windows_is_local_folder(std::string_view t) {
  if (t.empty()) return true;
  // The third character must be a separator, so "C:" and the drive-relative "C:work" are refused.
  return t.size() >= 3 && is_ascii_alpha(t[0]) && t[1] == ':' && (t[2] == '\\' || t[2] == '/');
}

bool windows_is_valid_editor_setting(std::string_view editor) {
  std::string t = records::trim_unicode(editor);
  if (t.empty() || ascii_iequals(t, "auto")) return true;
  if (t.find_first_of("/\\:") != std::string::npos) {
    bool drive =
        t.size() >= 3 && is_ascii_alpha(t[0]) && t[1] == ':' && (t[2] == '\\' || t[2] == '/');
    // The length test keeps size() - 4 from wrapping around on a three-character path such as
    // "C:\". The extension matches in any letter case.
    return drive && t.size() > 4 && ascii_iequals(std::string_view(t).substr(t.size() - 4), ".exe");
  }
  return is_command_name(t);
}

std::string windows_ui_language(std::uint16_t langid) {
  // The low ten bits of a LANGID are the primary language and the rest the regional variant:
  // 0x0419 & 0x3FF is 0x19, so "ru"; 0x0409 gives 0x09, so "en".
  switch (langid & 0x3FF) {
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x3F:
      return "ru";
    default:
      return "en";
  }
}

// --- POSIX equivalents -------------------------------------------------------

std::vector<std::string> posix_default_project_roots(const EnvFn& env, const IsDirFn& is_dir) {
  std::vector<std::string> roots;
  auto home = env("HOME");
  // Without a home folder there is no base to build on, so the list is empty.
  if (!home || home->empty()) return roots;
  for (const char* sub : {"source/repos", "Projects", "dev", "code"}) {
    std::string p = (fs::path(*home) / sub).string();
    if (is_dir(p)) roots.push_back(p);
  }
  return roots;
}

bool posix_is_local_folder(std::string_view t) {
  if (t.empty()) return true;
  // "/" alone passes because the second character is looked at only when there is one;
  // "//server/x" fails.
  return t[0] == '/' && !(t.size() >= 2 && t[1] == '/');
}

bool posix_is_valid_editor_setting(std::string_view editor, const FindFn& find) {
  std::string t = records::trim_unicode(editor);
  if (t.empty() || ascii_iequals(t, "auto")) return true;
  if (t.find('/') != std::string::npos) {
    return t[0] == '/' && is_executable_file(t);
  }
  // The name is checked before the search runs, and an empty find rejects every bare name instead
  // of being called.
  return is_command_name(t) && find && find(t);
}

std::string posix_ui_language(const EnvFn& env) {
  std::string locale;
  // LANGUAGE may list several languages: "uk:en" gives "uk". A value starting with a colon gives
  // an empty text, so the loop below goes on to LC_ALL.
  if (auto v = env("LANGUAGE"); v && !v->empty()) locale = v->substr(0, v->find(':'));
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!locale.empty()) break;
    if (auto v = env(name); v && !v->empty()) locale = *v;
  }
  std::string lang = primary_language(locale);
  return (lang == "ru" || lang == "uk" || lang == "be" || lang == "kk") ? "ru" : "en";
}

bool posix_find_on_path(const std::string& program, const EnvFn& env) {
  auto path = env("PATH");
  // The default search path stands in only for an unset PATH; one that is set but empty is
  // searched as it is.
  return search_path_value(program, path ? std::string_view(*path) : kDefaultSearchPath)
      .has_value();
}

// --- this platform -----------------------------------------------------------

#ifdef _WIN32
std::vector<std::string> default_project_roots() {
  return windows_default_project_roots(process_env(), real_is_dir);
}
bool is_local_folder(std::string_view t) {
  return windows_is_local_folder(t);
}
bool is_valid_editor_setting(std::string_view e, const FindFn&) {
  return windows_is_valid_editor_setting(e);
}
#else
std::vector<std::string> default_project_roots() {
  return posix_default_project_roots(process_env(), real_is_dir);
}
bool is_local_folder(std::string_view t) {
  return posix_is_local_folder(t);
}
bool is_valid_editor_setting(std::string_view e, const FindFn& find) {
  // A caller's finder wins; the default argument is an empty function, which would reject bare
  // names if passed on, so the real PATH search replaces it.
  return posix_is_valid_editor_setting(
      e, find ? find : FindFn([](const std::string& p) { return find_on_path(p); }));
}
#endif

std::string system_ui_language() {
  return posix_ui_language(process_env());
}

bool find_on_path(const std::string& program) {
  return posix_find_on_path(program, process_env());
}

}  // namespace vantle::config::sys
