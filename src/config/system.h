#pragma once
// Rules that depend on the operating system. The Windows rules are kept as
// pure functions (their facts passed in); the POSIX equivalents are what
// runs here. The unprefixed functions pick the one of this platform.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::config::sys {

// Environment lookup: nullopt when the variable is not set.
using EnvFn = std::function<std::optional<std::string>(const char* name)>;
using IsDirFn = std::function<bool(const std::string& path)>;
using FindFn = std::function<bool(const std::string& program)>;

EnvFn process_env();

// --- Windows rules ---------------------------------------------------------

// USERPROFILE\{source\repos, Projects, dev, code} that are folders, then D:\.
std::vector<std::string> windows_default_project_roots(const EnvFn& env, const IsDirFn& is_dir);
// Builds folder: ASCII drive letter, ':', then '\' or '/' (input already trimmed).
bool windows_is_local_folder(std::string_view trimmed);
// Empty/"auto"; a path (has / \ :) only as a drive path ending in .exe; else [A-Za-z0-9._-]+.
bool windows_is_valid_editor_setting(std::string_view editor);
// Primary language of a LANGID: Russian, Ukrainian, Belarusian, Kazakh -> "ru".
std::string windows_ui_language(std::uint16_t langid);

// --- POSIX equivalents -------------------------------------------------------

// $HOME/{source/repos, Projects, dev, code} that are folders (no drive letters here).
std::vector<std::string> posix_default_project_roots(const EnvFn& env, const IsDirFn& is_dir);
// An absolute path that is not a network-style "//" path.
bool posix_is_local_folder(std::string_view trimmed);
// Empty/"auto"; a path (has '/') must be an absolute path to an executable
// file; a bare name must be [A-Za-z0-9._-]+ and a command found on PATH.
bool posix_is_valid_editor_setting(std::string_view editor, const FindFn& find_on_path);
// LANGUAGE (first entry), LC_ALL, LC_MESSAGES, LANG: the first set one decides;
// ru, uk, be, kk -> "ru", anything else (C, POSIX, none) -> "en".
std::string posix_ui_language(const EnvFn& env);
// A program name looked up in PATH as execvp would (not a path).
bool posix_find_on_path(const std::string& program, const EnvFn& env);

// --- this platform -----------------------------------------------------------

std::vector<std::string> default_project_roots();
bool is_local_folder(std::string_view trimmed);
bool is_valid_editor_setting(std::string_view editor, const FindFn& find_on_path = {});
std::string system_ui_language();
bool find_on_path(const std::string& program);

}  // namespace vantle::config::sys
