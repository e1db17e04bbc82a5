#pragma once
// The swap scripts that finish an update after the program has ended: wait
// for the program, check the SHA-256 of what was verified, put it in place,
// check the installed program, then start the new program (or the old one
// after a failure, leaving the reason in update-error.txt).
// PowerShell: runs the installer copy silently.
// POSIX: VANTLE_UPDATE_SETUP is the unpacked new program folder beside the
// program folder and VANTLE_UPDATE_HASH the SHA-256 of the program in it;
// the program folder (VANTLE_UPDATE_EXE's) is swapped with it by two renames.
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

// The program expected after installing on Windows: the running one for an
// "installer" copy; else %LOCALAPPDATA%\Vantle\Vantle.exe.
Result<std::filesystem::path> windows_target_exe(std::string_view install_kind,
                                                 const std::filesystem::path& running,
                                                 const config::sys::EnvFn& env);

// The program's file name in a POSIX program folder.
inline constexpr std::string_view kSwapProgramName = "Vantle";

// The script's command line: powershell.exe under %SystemRoot% (error text
// "SystemRoot" without it), or /bin/sh here.
Result<std::vector<std::string>> windows_swap_command(const config::sys::EnvFn& env);
std::vector<std::string> posix_swap_command();

// SHA-256 as 64 lowercase hex characters.
std::string sha256_hex(std::string_view bytes);
// The same of a regular file, read a piece at a time.
Result<std::string> sha256_file(const std::filesystem::path& file);

}  // namespace vantle::update
