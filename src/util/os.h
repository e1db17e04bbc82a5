#pragma once
// The few file and system calls the core makes itself, in one place: POSIX
// on Linux, Win32 on Windows. Paths are UTF-8 text everywhere in the core;
// they take the system's own form (wide strings on Windows) only here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle::os {

// UTF-8 text <-> path. A plain std::filesystem::path(std::string) reads the
// bytes in the ANSI code page on Windows, which mangles any non-ASCII name.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// An environment variable as UTF-8, nullopt when unset.
std::optional<std::string> get_env(const char* name);

// The running program's own file.
Result<std::filesystem::path> current_exe();

// Windows: the user's local application-data known folder (LocalAppData).
// Elsewhere nullopt: the caller applies the XDG rules.
std::optional<std::filesystem::path> local_app_data();

// Cryptographic randomness from the system; aborts if the system has none.
void random_bytes(std::uint8_t* out, std::size_t len);

// File descriptors in binary mode (no newline translation anywhere).
// Both answer -1 with errno set on failure. A file they create is this
// user's alone (0600) unless a mode says otherwise.
// Exclusive create; `mode` is the POSIX permission bits (Windows has none).
int open_new_file(const std::filesystem::path& path, unsigned mode = 0600);
int open_append(const std::filesystem::path& path);    // created when missing
int open_truncate(const std::filesystem::path& path);  // created or emptied
// A C stream; `mode` as glibc's fopen takes it ('e': not inherited by
// children, 'x': exclusive create); binary is added on Windows when missing.
// A file it creates is this user's alone, as above.
std::FILE* open_stream(const std::filesystem::path& path, const char* mode);
// 0 when the path can be stat'ed (links followed), else the errno.
int stat_error(const std::filesystem::path& path);
// Every byte or the errno of the failed write (short writes and EINTR retried).
int write_all(int fd, std::string_view data);
// 0 or an errno.
int sync_file(int fd);
int close_file(int fd);
// Removes a file, ignoring failure.
void remove_file(const std::filesystem::path& path);
// Creates one folder (the parent must exist); 0 or an errno (EEXIST when
// something is there already). `mode` as in open_new_file.
int make_dir(const std::filesystem::path& path, unsigned mode);

// This process's id.
long long process_id();

// The machine's physical memory in bytes, 0 when the system does not say.
std::uint64_t physical_memory();

// Hands the allocator's free pages back to the system, after a task that
// needed much memory for a short while (the allocator keeps them otherwise).
void release_free_memory();

// Opens an existing file for reading (binary, not inherited); -1 with errno.
int open_read(const std::filesystem::path& path);
// Up to `n` bytes (EINTR retried): the count, 0 at the end, -1 with errno.
std::int64_t read_some(int fd, char* buf, std::size_t n);
// Up to `n` bytes from `offset` on, the file position left as it was (EINTR
// retried): the count, 0 at the end, -1 with errno.
std::int64_t read_at(int fd, char* buf, std::size_t n, std::uint64_t offset);
// Reads `fd` from where it stands to its end, a piece at a time, handing each
// piece to `take`; stops early when `take` answers false. 0 or the errno of
// the failed read.
int read_pieces(int fd, const std::function<bool(std::string_view)>& take);
// A whole file's bytes; the system's error text on failure (a folder fails
// as EISDIR everywhere, though some systems open one for reading).
Result<std::string> read_file(const std::filesystem::path& path);

// Opens an existing regular file for reading without waiting: a folder, a
// device, a FIFO or a socket fails at once ("not a regular file").
Result<int> open_regular(const std::filesystem::path& path);
// A regular file's bytes, failing past `max_bytes` without reading further.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);
// A regular file a piece at a time, handed to `take` as in read_pieces; the
// system's error text on failure.
Status read_regular_pieces(const std::filesystem::path& path,
                           const std::function<bool(std::string_view)>& take);

// What the system tells of a file: enough to see that someone wrote it since.
// POSIX: device, inode, size, mtime and ctime. Windows: volume serial number,
// file index, size, last-write and change time (100 ns ticks, as ns since 1970).
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// nullopt when the file cannot be examined (errno set).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
std::optional<FileStamp> file_stamp(int fd);
// The clock file times are taken from, in ns since 1970 (its coarse form:
// a time read from it is never later than a stamp written after it).
std::int64_t file_clock_ns();

// Whether a file may be renamed while it is open (not on Windows).
#ifdef _WIN32
inline constexpr bool kRenamesOpenFiles = false;
#else
inline constexpr bool kRenamesOpenFiles = true;
#endif

// Renames `from` over `to`, replacing an existing file, and makes the rename
// durable where the system can. The error is the system's text.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The system's description of an errno value, "<text> (os error N)".
std::string error_text(int err);

// Local broken-down time of a time_t; false when the system cannot give it.
bool local_time(std::int64_t t, std::tm& out);

// A fatal signal's name for the crash report ("Segmentation fault").
std::string signal_name(int sig);

// A per-thread object reused between calls, living until the thread ends.
// mingw-w64 runs thread_local destructors after its emulated TLS block is
// freed (heap corruption at thread exit), so there the object is never
// destroyed: one small object per thread that ever asked for it.
template <typename T>
T& thread_scratch() {
#ifdef _WIN32
  thread_local T* obj = nullptr;
  if (!obj) obj = new T();
  return *obj;
#else
  thread_local T obj;
  return obj;
#endif
}

// Ends the process at once with `code`, after nothing but what the caller
// flushed: no destructors racing live threads.
[[noreturn]] void quick_exit(int code);

}  // namespace vantle::os
