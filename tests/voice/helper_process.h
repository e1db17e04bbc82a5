// Runs a speech helper binary as a child process with piped standard input and
// output, the way Vantle does, with time limits so a test never hangs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantle::test {

struct HelperLimits {
  std::vector<std::string> env;         // extra NAME=value entries
  std::optional<size_t> address_space;  // RLIMIT_AS in bytes
};

class HelperProcess {
 public:
  explicit HelperProcess(const std::string& binary, const HelperLimits& limits = {});
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Writes raw bytes to the helper's standard input.
  void write(const std::string& bytes);
  // Writes one line and reads one answer line (without its line feed).
  std::string ask(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(300));
  // One answer line, or nullopt when none comes within the limit or output ends.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  void close_input();
  // Exit code after standard input was closed; -1 when it had to be killed,
  // -2 - signal when a signal ended it.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(30));
  // Whatever the helper wrote after its last answer line.
  std::string rest_of_output(std::chrono::seconds limit = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  bool eof_ = false;
  std::optional<int> status_;
};

}  // namespace vantle::test
