#pragma once
// The one writer of every JSON file the program rewrites: a temporary file
// beside the target (stem + "." + 24 hex + ".tmp", created exclusively for
// this user alone and locked while it is written), flushed to disk and
// renamed over the target.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/os.h"
#include "util/result.h"

namespace vantle {

// Stamps of files and their clock come from the OS layer.
using os::file_clock_ns;
using os::file_stamp;
using os::FileStamp;

// Errors: creation failure -> the system's text alone; write/flush/rename
// failure -> "<target>: <system text>" and the temporary file is removed.
// `written`, when given, receives the stamp of the new file taken after the
// flush and before the rename (a rename may move its ctime).
Status atomic_write(const std::filesystem::path& target, std::string_view text,
                    FileStamp* written = nullptr);

// The temporary name used for a target (exposed for tests).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Whether a file name is one of those temporary names.
bool is_atomic_temp_name(std::string_view name);

// Removes a temporary file of that name that an interrupted write left (a
// crash, a power cut); one that a running writer (of any process) still
// holds is kept. True when it was removed.
bool remove_abandoned_temp_file(const std::filesystem::path& path);

// Writes every byte to an open descriptor, retrying short writes and EINTR.
// Answers 0 or the errno of the failed write.
int write_all(int fd, std::string_view data);

// Copies a file that is about to be given up on to "<name>.bad" (replacing
// an older copy), so a later save cannot destroy what the user had in it.
// Only a regular file is copied: anything else answers nullopt and nothing
// is tried. The error is the system's text.
std::expected<std::optional<std::filesystem::path>, std::string> keep_bad_copy(
    const std::filesystem::path& path);

// The system's description of an errno value (English, as strerror gives it).
std::string system_error_text(int err);

}  // namespace vantle
