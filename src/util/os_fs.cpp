/*
 * Answers questions about files and makes small changes to them through Win32 or POSIX calls, one
 * half compiled per platform. Failures come back as values: Missing, nullopt, false or an errno
 * number. Handles opened here are closed before the return, except that open_read_no_follow hands
 * its descriptor to the caller. On POSIX, lock_new_file and remove_if_unlocked work as a pair over
 * flock: a writer locks the file it has made, and a cleaner removes a file only if it can take
 * that lock at once.
 */
#include "util/os_fs.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#endif

namespace vantle::os {

#ifdef _WIN32

namespace {

// The link test comes first because a junction carries the directory attribute as well: with both
// bits set the answer is Link, so a caller walking folders does not take it for a plain folder.
FileKind kind_of_attributes(DWORD attrs) {
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::Link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
  return FileKind::Regular;
}

std::string narrow(const wchar_t* w, std::size_t len) {
  if (len == 0) return {};
  // The first call only measures; with an explicit length the count holds no terminator. A failed
  // call gives 0 and thus an empty name.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

// A handle to the file or folder itself (links followed or not), for its
// information only.
HANDLE open_for_info(const std::filesystem::path& path, bool follow_links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders too
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

}  // namespace

FileKind file_kind(const std::filesystem::path& path, bool follow_links) {
  if (!follow_links) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs == INVALID_FILE_ATTRIBUTES ? FileKind::Missing : kind_of_attributes(attrs);
  }
  HANDLE h = open_for_info(path, true);
  if (h == INVALID_HANDLE_VALUE) return FileKind::Missing;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return FileKind::Missing;
  // The handle already stands for the target, so a reparse bit left on it is cleared: with links
  // followed the answer is never Link.
  return kind_of_attributes(info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT));
}

std::optional<std::int64_t> modified_ms(const std::filesystem::path& path) {
  HANDLE h = open_for_info(path, true);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  FILETIME written{};
  const bool ok = GetFileTime(h, nullptr, nullptr, &written);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  // 100 ns ticks since 1601.
  const std::int64_t ticks =
      (std::int64_t(written.dwHighDateTime) << 32) | std::int64_t(written.dwLowDateTime);
  // 10000 ticks make one ms, and the constant is the tick count at 1970: 116444736000010000 ticks
  // give 1.
  const std::int64_t ms = (ticks - 116444736000000000LL) / 10000;
  return ms < 0 ? 0 : ms;
}

std::optional<std::filesystem::path> canonical(const std::filesystem::path& path) {
  HANDLE h = open_for_info(path, true);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // On success n is the length without the terminator; when the buffer is too small it is the size
  // needed, so n >= size means one more try. If that fails too, the answer is nullopt.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  // "\\?\C:\x" -> "C:\x"; "\\?\UNC\server\share" -> "\\server\share".
  if (buf.starts_with(L"\\\\?\\UNC\\"))
    buf = L"\\\\" + buf.substr(8);
  else if (buf.starts_with(L"\\\\?\\") && buf.size() >= 6 && buf[5] == L':')
    buf = buf.substr(4);
  return std::filesystem::path(buf);
}

bool list_dir(const std::filesystem::path& dir,
              const std::function<bool(std::string_view name, FileKind kind)>& each) {
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    if (!each(narrow(name.data(), name.size()), kind_of_attributes(found.dwFileAttributes))) break;
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return true;
}

int make_dir(const std::filesystem::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
  // Win32 codes become errno values, so callers can test for EEXIST or ENOENT the same way on both
  // platforms; codes not listed here become EIO.
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return EEXIST;
  if (err == ERROR_PATH_NOT_FOUND) return ENOENT;
  if (err == ERROR_ACCESS_DENIED) return EACCES;
  return EIO;
}

void remove_empty_dir(const std::filesystem::path& path) {
  RemoveDirectoryW(path.c_str());
}

int make_private_dirs(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return ec ? (ec.value() ? ec.value() : EIO) : 0;
}

int restrict_to_owner(const std::filesystem::path&) {
  return 0;
}

int lock_new_file(int) {
  return 0;
}

bool remove_if_unlocked(const std::filesystem::path& path) {
  // Our own files are opened without delete sharing: one in use stays.
  if (file_kind(path, false) != FileKind::Regular) return false;
  return DeleteFileW(path.c_str()) != 0;
}

bool is_executable_file(const std::filesystem::path& path) {
  return file_kind(path, true) == FileKind::Regular;
}

int open_read_no_follow(const std::filesystem::path& path) {
  // Others may rename or remove the file meanwhile, as on Linux.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return -1;
  }
  // A link was opened itself, not its target, so the kind is checked on the open handle, where a
  // later rename cannot change the answer. Links and folders are refused with ELOOP.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(h);
    errno = ELOOP;
    return -1;
  }
  // From here the descriptor owns the handle, and closing it closes both; only when this call
  // fails is the handle still ours to close.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

#else

namespace {

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

}  // namespace

FileKind file_kind(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 ? kind_of_mode(st.st_mode) : FileKind::Missing;
}

std::optional<std::int64_t> modified_ms(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return 0;
  return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::optional<std::filesystem::path> canonical(const std::filesystem::path& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::filesystem::path(buf);
}

bool list_dir(const std::filesystem::path& dir,
              const std::function<bool(std::string_view name, FileKind kind)>& each) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    // The view points into the entry, which the next readdir may overwrite, so `each` must copy a
    // name it wants to keep.
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    FileKind kind;
    switch (e->d_type) {
      case DT_REG:
        kind = FileKind::Regular;
        break;
      case DT_DIR:
        kind = FileKind::Directory;
        break;
      case DT_LNK:
        kind = FileKind::Link;
        break;
      case DT_UNKNOWN:  // some file systems leave the type out of the listing
        kind = file_kind(dir / std::string(name), false);
        break;
      default:
        kind = FileKind::Other;
    }
    if (!each(name, kind)) break;
  }
  ::closedir(d);
  return true;
}

int make_dir(const std::filesystem::path& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

void remove_empty_dir(const std::filesystem::path& path) {
  ::rmdir(path.c_str());
}

// Works upward by recursion until a folder exists, then creates on the way back. With only /a
// present, /a/b/c first calls itself for /a/b, which finds /a, makes /a/b and returns 0; then
// /a/b/c is made.
int make_private_dirs(const std::filesystem::path& path) {
  if (path.empty()) return ENOENT;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  auto parent = path.parent_path();
  // An empty parent (a bare relative name) or a parent equal to the path (the root) ends the
  // recursion.
  if (!parent.empty() && parent != path) {
    if (int err = make_private_dirs(parent); err != 0) return err;
  }
  if (::mkdir(path.c_str(), 0700) == 0) return 0;
  // Saved at once, since the stat below may overwrite errno.
  int err = errno;
  // Made by someone else meanwhile, or a trailing separator naming the parent.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

int restrict_to_owner(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  // chmod follows links, so a link must stop here or its target would be changed.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 0;
  if (st.st_uid != ::geteuid()) return 0;
  // Mask 07777 keeps the set-id and sticky bits in the new mode: 0755 becomes 0700, 0644 becomes
  // 0600, and 0600 returns without a chmod.
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 077) == 0) return 0;
  return ::chmod(path.c_str(), mode & ~mode_t(077)) == 0 ? 0 : errno;
}

int lock_new_file(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  // remove_if_unlocked may have unlinked the file between its creation and this lock. The
  // descriptor still works then, but what is written through it would have no name, hence ENOENT.
  return st.st_nlink == 0 ? ENOENT : 0;
}

bool remove_if_unlocked(const std::filesystem::path& path) {
  // O_NOFOLLOW fails on a link, O_NONBLOCK keeps a pipe from stalling the open, and O_NOCTTY keeps
  // a terminal from becoming ours.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held {
  }, named{};
  // LOCK_NB gives up at once when a writer holds the lock. Ours stays until the close below, after
  // the unlink, so a lock_new_file waiting on this file wakes to find the name gone.
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      // Still the file of that name: a writer may have renamed it onto its
      // target and let go of it since the listing.
      ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino)
    removed = ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

bool is_executable_file(const std::filesystem::path& path) {
  // The kind is tested first because folders carry execute bits too, where they mean search.
  return file_kind(path, true) == FileKind::Regular && ::access(path.c_str(), X_OK) == 0;
}

int open_read_no_follow(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

#endif

}  // namespace vantle::os
