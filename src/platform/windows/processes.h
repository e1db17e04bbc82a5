#pragma once
// Child processes on Windows: CreateProcessW with a command line built from
// the argv so that the child's CommandLineToArgvW (and the C runtime) read
// back exactly the same arguments. Never through a shell.
#include <string>
#include <vector>

#include "platform/child.h"
#include "platform/platform.h"

namespace vantle::win {

// One argument as CommandLineToArgvW reads it back.
std::wstring quote_argument(const std::wstring& arg);
// The whole command line; the program's name is quoted without escapes, as
// the first token is read.
std::wstring command_line(const std::vector<std::wstring>& argv);

// Children that are hidden or waited for live in job objects that end them
// when this program ends; a new console or a detached program (the user's
// terminal, the updater's swap script) outlives it.
class WinProcesses final : public platform::Processes {
 public:
  Result<std::int64_t> spawn(const platform::SpawnSpec& spec) override;
  Result<platform::RunOutput> run(const platform::SpawnSpec& spec,
                                  std::chrono::milliseconds timeout,
                                  const std::string& stdin_text = {}) override;
  std::optional<std::string> find_on_path(const std::string& program) override;
  std::string gh_install_command() const override;
};

// Helpers with piped standard input and output, no console window, ended
// with this program.
class WinChildLauncher final : public platform::ChildLauncher {
 public:
  Result<std::unique_ptr<platform::PipedChild>> start(
      const std::vector<std::string>& argv) override;
};

}  // namespace vantle::win
