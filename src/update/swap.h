#pragma once
// The swap script that installs a local build after the program has ended:
// wait for the program, check the installer copy's SHA-256, run it silently,
// check the installed program, then start the new program (or the old one
// after a failure, leaving the reason in update-error.txt).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/system.h"
#include "util/result.h"

namespace vantle::update {

// POSIX sh: the script run on this platform.
extern const std::string_view kPosixSwapScript;
// PowerShell: the Windows backend's script text.
extern const std::string_view kPowerShellSwapScript;

struct SwapFacts {
  long long pid = 0;
  std::filesystem::path setup;   // the installer copy
  std::string sha256;            // of the copy's bytes, 64 lowercase hex
  std::filesystem::path exe;     // what must exist after installing
  std::filesystem::path old;     // the running program
  std::filesystem::path result;  // update-error.txt
};

// VANTLE_UPDATE_PID, _SETUP, _HASH, _EXE, _OLD, _RESULT.
std::map<std::string, std::string> swap_environment(const SwapFacts& f);

// The program expected after installing: the running one for an "installer"
// copy; else the per-user install folder: %LOCALAPPDATA%\Vantle\Vantle.exe on
// Windows, $XDG_DATA_HOME (or ~/.local/share)/Vantle/Vantle here.
Result<std::filesystem::path> windows_target_exe(std::string_view install_kind,
                                                 const std::filesystem::path& running,
                                                 const config::sys::EnvFn& env);
Result<std::filesystem::path> posix_target_exe(std::string_view install_kind,
                                               const std::filesystem::path& running,
                                               const config::sys::EnvFn& env);

// The script's command line: powershell.exe under %SystemRoot% (error text
// "SystemRoot" without it), or /bin/sh here.
Result<std::vector<std::string>> windows_swap_command(const config::sys::EnvFn& env);
std::vector<std::string> posix_swap_command();

// SHA-256 as 64 lowercase hex characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace vantle::update
