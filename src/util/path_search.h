#pragma once
// Looking a program up in the folders of a PATH value, as execvp would,
// except that an empty entry is skipped: it never means the current folder.
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// Used when PATH is not set.
#ifdef _WIN32
inline constexpr std::string_view kDefaultSearchPath = "C:\\Windows\\System32;C:\\Windows";
#else
inline constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
#endif

// A regular file we may execute.
bool is_executable_file(const std::string& path);

// The first `dir/program` that is an executable file, folders tried in the
// order of `path_value`. A name holding '/' is not looked up (nullopt).
// Windows: ';'-separated folders, and a name without one of PATHEXT's
// extensions is tried with each of them in turn.
std::optional<std::string> search_path_value(std::string_view program, std::string_view path_value);

}  // namespace vantle
