#pragma once
// Child processes: posix_spawn with an argv vector (never a shell), each in a
// session of its own.
#include "platform/platform.h"

namespace vantle::shell {

class PosixProcesses final : public platform::Processes {
 public:
  Result<std::int64_t> spawn(const platform::SpawnSpec& spec) override;
  Result<platform::RunOutput> run(const platform::SpawnSpec& spec,
                                  std::chrono::milliseconds timeout,
                                  const std::string& stdin_text = {}) override;
  std::optional<std::string> find_on_path(const std::string& program) override;
  std::string gh_install_command() const override;
};

}  // namespace vantle::shell
