#pragma once
// A child process with piped standard input and output (standard error
// discarded), for helpers that speak one line in, one line out.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace vantle::platform {

class PipedChild {
 public:
  virtual ~PipedChild() = default;  // terminates and reaps the child if it still runs
  virtual Status write_all(const std::string& bytes) = 0;
  // Bytes up to and including the first line feed, reading at most `limit`
  // bytes; fewer bytes without a line feed at the end of output. A read
  // failure is the system's text.
  virtual Result<std::string> read_line(std::size_t limit) = 0;
  // Closes our end of both pipes (the pending read ends).
  virtual void close_pipes() = 0;
  // Kills the child (if it still runs) and waits for it.
  virtual void terminate_and_wait() = 0;
};

class ChildLauncher {
 public:
  virtual ~ChildLauncher() = default;
  virtual Result<std::unique_ptr<PipedChild>> start(const std::vector<std::string>& argv) = 0;
};

}  // namespace vantle::platform
