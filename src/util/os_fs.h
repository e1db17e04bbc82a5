#pragma once
// Folder listings, kinds of file and canonical paths for the core: POSIX on
// Linux, Win32 on Windows (see util/os.h for the file calls themselves).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vantle::os {

// A Windows reparse point (symbolic link, junction) counts as a link.
enum class FileKind { Missing, Regular, Directory, Link, Other };

// What `path` names; links are followed only when `follow_links`.
FileKind file_kind(const std::filesystem::path& path, bool follow_links);

// The last-write time in ms since 1970 (links followed); nullopt when the
// path cannot be examined. Times before 1970 answer 0.
std::optional<std::int64_t> modified_ms(const std::filesystem::path& path);

// The absolute form with every link resolved; nullopt when it does not resolve.
// Windows: the drive form ("C:\\x"), not the "\\\\?\\" one.
std::optional<std::filesystem::path> canonical(const std::filesystem::path& path);

// Each entry of a folder but "." and "..", with its kind (links not followed):
// the name as the system gives it (bytes on Linux, UTF-8 on Windows). `each`
// returns false to stop. false when the folder cannot be listed.
bool list_dir(const std::filesystem::path& dir,
              const std::function<bool(std::string_view name, FileKind kind)>& each);

// Creates one folder: 0, or the errno (EEXIST when anything is there).
int make_dir(const std::filesystem::path& path);
// Removes a folder when it is empty; anything else is left alone.
void remove_empty_dir(const std::filesystem::path& path);

// Creates `path` and every missing folder above it, each new one for this
// user alone (Windows: as the parent gives it); folders that exist keep
// their permissions. 0 or the errno of the failed step.
int make_private_dirs(const std::filesystem::path& path);

// Takes the group's and others' permission bits off a regular file or folder
// this user owns; never through a link, never adding a bit (Windows: the
// profile's ACLs already keep it private: nothing to do). 0 or an errno.
int restrict_to_owner(const std::filesystem::path& path);

// Locks a file this process just created, until it is closed or the process
// ends: 0, or ENOENT when the file lost its name before the lock was taken
// (a sweep of abandoned files took it). Windows: an open file cannot be
// removed anyway; always 0.
int lock_new_file(int fd);

// Removes a regular file that no process holds locked (links never
// followed): true when it was removed.
bool remove_if_unlocked(const std::filesystem::path& path);

// A regular file this user may run (Windows: any regular file; the system
// decides by its extension).
bool is_executable_file(const std::filesystem::path& path);

// Opens a file for reading, never through a final link and never waiting
// on a pipe; -1 with errno.
int open_read_no_follow(const std::filesystem::path& path);

}  // namespace vantle::os
