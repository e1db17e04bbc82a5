// The helper's command loop: one JSON command per line on standard input, one
// JSON answer per line on standard output, until standard input ends.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "transcribe.h"

namespace vantle::voice {

class Helper {
 public:
  // Answers one command; "ms" is filled in by the caller.
  HelperAnswer run(const Cmd& cmd);

 private:
  HelperAnswer load(const LoadCmd& c);
  HelperAnswer transcribe(const TranscribeCmd& c);
  HelperAnswer bench(const BenchCmd& c);

  std::unique_ptr<LoadedModel> model_;
};

// A raw sample file: little-endian 32-bit floats, trailing 1..3 bytes ignored.
std::expected<std::vector<float>, std::string> read_sample_file(const std::string& path);

// Reads fd in_fd and answers on fd out_fd; returns at end of input, on a read
// error or a line that is not UTF-8, and when an answer cannot be written.
void run_command_loop(int in_fd, int out_fd);

}  // namespace vantle::voice
