// One command line of the helper protocol and one answer line.
//
// The reader keeps the wording and the positions of the reader the main program
// was written against: errors found while reading the line carry
// " at line 1 column N", errors found while building the command from its
// fields do not.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantle::voice {

struct LoadCmd {
  std::string model;
  std::optional<int32_t> threads;
};

struct TranscribeCmd {
  std::string audio;
  std::optional<std::string> lang;
  std::optional<std::string> prompt;
  bool full_window = false;
};

struct BenchCmd {
  std::optional<float> seconds;
};

using Cmd = std::variant<LoadCmd, TranscribeCmd, BenchCmd>;

std::expected<Cmd, std::string> read_cmd(std::string_view line);

// {"error":...,"ok":false}, {"ms":N,"ok":true} or {"ms":N,"ok":true,"text":...}:
// compact, keys sorted, non-ASCII written as it is.
struct HelperAnswer {
  std::optional<std::string> error;
  std::optional<uint64_t> ms;
  bool ok = false;
  std::optional<std::string> text;
};

std::string answer_json(const HelperAnswer& a);

}  // namespace vantle::voice
