#pragma once
// How a verified release file takes the running copy's place, one file per
// platform: on Windows the installer runs (passive from the feed, silently
// through the PowerShell swap script for a local build); here the archive is
// unpacked beside the program folder and the POSIX swap script puts that
// folder in place of the program folder once the program has ended.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/system.h"
#include "platform/platform.h"
#include "util/result.h"

namespace vantle::update {

// The name of the release file's copy in the update folder.
inline constexpr std::string_view kWindowsCopyName = "installer.exe";
inline constexpr std::string_view kPosixCopyName = "release.tar.gz";
std::string_view release_copy_name();

struct HandOver {
  std::filesystem::path copy;  // the verified release file, in the update folder
  std::string sha256;          // of its bytes
  std::string install_kind;
  std::filesystem::path running;  // the running program
  config::sys::EnvFn env;
  long long pid = 0;
  std::filesystem::path result;  // update-error.txt
  bool from_feed = false;
  std::string random;  // for names of folders made beside the program
};

struct Prepared {
  platform::SpawnSpec spec;
  // Removed again when the process cannot be started.
  std::vector<std::filesystem::path> leftovers;
};

// Prepares what finishes the installation and answers the process that does
// it; the caller starts it and ends the program. A failure leaves nothing
// behind and the running copy as it was.
Result<Prepared> prepare_hand_over(const HandOver& h);

// The two platforms' ways, callable anywhere for their tests.
Result<Prepared> windows_hand_over(const HandOver& h);
Result<Prepared> posix_hand_over(const HandOver& h);  // not in the Windows build

}  // namespace vantle::update
