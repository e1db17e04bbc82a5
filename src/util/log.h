#pragma once
// vantle.log: one file in the profile folder, one line per call, rotated to
// vantle.log.1 once it grows past 1 MiB. Lines written before the path is
// fixed are dropped. The panic hook puts a "PANIC" line there before the
// process dies.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace vantle {

inline constexpr std::uintmax_t kLogRotateBytes = 1'048'576;

// Fixes the log path once; later calls keep the first value.
void set_log_path(const std::filesystem::path& path);
std::optional<std::filesystem::path> log_path();

// level: "INFO", "WARN", "ERROR" or "PANIC". Never fails.
void write_log(std::string_view level, std::string_view message);
// File only.
void log_info(std::string_view message);
// Standard error first, then the file.
void log_error(std::string_view message);
void log_warn(std::string_view message);

// Tests: log_info, log_warn and log_error go to `sink` instead while it is
// set (an empty function restores the log). Returns the previous sink.
using LogSink = std::function<void(std::string_view level, std::string_view message)>;
LogSink set_log_sink(LogSink sink);

// "%Y-%m-%d %H:%M:%S LEVEL message\n" with the level padded to five.
std::string format_log_line(std::string_view local_time, std::string_view level,
                            std::string_view message);

// Terminate handler and fatal signals write the PANIC line, then the
// previous behaviour runs (standard report, abort).
void install_panic_hook();

// A fatal programming error: PANIC line with the source location, then abort.
[[noreturn]] void panic(std::string_view message,
                        std::source_location loc = std::source_location::current());

// Waits for a line being written and flushes the standard streams, so a
// quick exit afterwards loses nothing.
void flush_log();

// Tests only: forget the fixed path.
void reset_log_for_tests();

}  // namespace vantle
