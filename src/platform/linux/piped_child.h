#pragma once
// Child processes with piped standard input and output (posix_spawn, argv only).
#include "platform/child.h"

namespace vantle::shell {

class LinuxChildLauncher final : public platform::ChildLauncher {
 public:
  Result<std::unique_ptr<platform::PipedChild>> start(
      const std::vector<std::string>& argv) override;
};

}  // namespace vantle::shell
