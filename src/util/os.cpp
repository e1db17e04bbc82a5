/*
 * Wraps the system's file, environment, memory, clock and process calls, with a Windows and a
 * POSIX body for most functions and shared reading helpers at the end. The low-level calls report
 * failure through errno, either set beside a -1, null or nullopt or returned as the value, so it
 * has to be picked up before another call can change it. The functions returning Result or Status
 * turn it into text. Bounded reads run from read_regular_file through read_regular_pieces and
 * open_regular to read_pieces, which loops over read_some; read_file opens the path itself and
 * joins at read_pieces.
 */
#include "util/os.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
// windows.h first: bcrypt.h needs its types.
#include <windows.h>
// clang-format off
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on
#else
#include <fcntl.h>
#include <malloc.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantle::os {

// The char8_t element type is what tells std::filesystem::path that the bytes are UTF-8; the cast
// changes no byte.
std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  auto u8 = path.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

std::string error_text(int err) {
  std::string s = std::strerror(err);
  return s + " (os error " + std::to_string(err) + ")";
}

// Goes on after a short write: if 4 of 10 bytes are taken, p moves by 4 and left becomes 6. On an
// error, earlier pieces may already be in the file.
int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
#ifdef _WIN32
    int w = ::_write(fd, p, static_cast<unsigned>(left > INT_MAX ? INT_MAX : left));
#else
    ssize_t w = ::write(fd, p, left);
#endif
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing without an error would otherwise loop here forever.
    if (w == 0) return EIO;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return 0;
}

#ifdef _WIN32

namespace {

// Converts in two calls, the first to measure and the second to fill. len leaves out the
// terminator, so none ends up in the result. Zero is handled first because WideCharToMultiByte
// treats a zero length as an error; a failed conversion gives an empty string.
std::string narrow(const wchar_t* w, int len) {
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

// FormatMessage's text for a Win32 error code, trailing line break removed.
std::string win_error_text(DWORD code) {
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in buf, hence the cast of
  // its address; LocalFree must release it.
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf),
      0, nullptr);
  std::string text = n ? narrow(buf, static_cast<int>(n)) : "Unknown error";
  if (buf) LocalFree(buf);
  // Spaces and the final full stop go too, so that the " (os error N)" suffix follows the last
  // word.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
  std::wstring wname(name, name + std::strlen(name));  // names are ASCII
  const wchar_t* v = _wgetenv(wname.c_str());
  if (!v) return std::nullopt;
  return narrow(v, static_cast<int>(std::wcslen(v)));
}

Result<std::filesystem::path> current_exe() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(win_error_text(GetLastError()));
    // A full buffer means the path was cut off, since a path that fits gives a count below the
    // size. The buffer grows from 260 to 520, 1040 and so on until it does.
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);  // truncated: try a larger buffer
  }
}

std::optional<std::filesystem::path> local_app_data() {
  PWSTR dir = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &dir)))
    out = std::filesystem::path(dir);
  // The buffer has to be freed whether or not the call succeeded; a null pointer is accepted.
  CoTaskMemFree(dir);
  return out;
}

void random_bytes(std::uint8_t* out, std::size_t len) {
  while (len > 0) {
    // The system call takes a 32-bit length, so a larger request is split: 3,000,000,000 bytes
    // become 2,147,483,647 and then 852,516,353.
    ULONG chunk = len > 0x7fffffff ? 0x7fffffff : static_cast<ULONG>(len);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      std::abort();
    out += chunk;
    len -= chunk;
  }
}

// _O_EXCL makes an existing file an error (EEXIST) instead of opening it. The permission bits are
// ignored here; _S_IWRITE merely keeps the new file from being marked read-only.
int open_new_file(const std::filesystem::path& path, unsigned) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int open_append(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int open_truncate(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

std::FILE* open_stream(const std::filesystem::path& path, const char* mode) {
  // 'e' (close on exec) is glibc's; 'N' is the same here. The C runtime has
  // no 'x': an exclusive create opens the descriptor itself.
  std::wstring wmode;
  bool exclusive = false;
  for (const char* c = mode; *c; ++c) {
    if (*c == 'x')
      exclusive = true;
    else
      wmode.push_back(*c == 'e' ? L'N' : static_cast<wchar_t>(*c));
  }
  // Without 'b' the C runtime would translate line ends. "we" becomes "wNb" here, and "wx" becomes
  // "wb" with exclusive set.
  if (wmode.find(L'b') == std::wstring::npos) wmode.push_back(L'b');
  if (!exclusive) {
    std::FILE* f = ::_wfopen(path.c_str(), wmode.c_str());
    // The C runtime refuses a folder as EACCES; it is EISDIR everywhere else.
    const DWORD attrs = f ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    if (!f && errno == EACCES && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY))
      errno = EISDIR;
    return f;
  }
  // open_new_file gives a write-only descriptor, so an exclusive create works for plain "w" modes;
  // "w+x" or "ax" fails with EINVAL. wmode has at least the 'b' added above, so its first
  // character exists.
  if (wmode.find(L'+') != std::wstring::npos || wmode[0] != L'w') {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open_new_file(path);
  if (fd < 0) return nullptr;
  // The descriptor was already opened as not inherited, so 'N' has nothing left to do.
  wmode.erase(std::remove(wmode.begin(), wmode.end(), L'N'), wmode.end());
  std::FILE* f = ::_wfdopen(fd, wmode.c_str());
  // Until _wfdopen succeeds the descriptor is still ours to close. errno is saved around that
  // because _close may change it; afterwards closing the stream closes the descriptor.
  if (!f) {
    int err = errno;
    ::_close(fd);
    errno = err;
  }
  return f;
}

int stat_error(const std::filesystem::path& path) {
  struct _stat64 st {};
  return ::_wstat64(path.c_str(), &st) == 0 ? 0 : errno;
}

int sync_file(int fd) {
  return ::_commit(fd) == 0 ? 0 : errno;
}

int close_file(int fd) {
  return ::_close(fd) == 0 ? 0 : errno;
}

void remove_file(const std::filesystem::path& path) {
  ::_wunlink(path.c_str());
}

int make_dir(const std::filesystem::path& path, unsigned) {
  return ::_wmkdir(path.c_str()) == 0 ? 0 : errno;
}

long long process_id() {
  return static_cast<long long>(::GetCurrentProcessId());
}

std::uint64_t physical_memory() {
  MEMORYSTATUSEX st{};
  // The call fails unless the structure's size is filled in first.
  st.dwLength = sizeof st;
  return ::GlobalMemoryStatusEx(&st) ? st.ullTotalPhys : 0;
}

void release_free_memory() {
  ::HeapCompact(::GetProcessHeap(), 0);
}

int open_read(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

Result<int> open_regular(const std::filesystem::path& path) {
  std::error_code ec;
  // Checked first so that a folder gives EISDIR rather than the C runtime's EACCES. With ec
  // nothing is thrown, and a missing path counts as no folder, leaving open_read to report the
  // real error.
  if (std::filesystem::is_directory(path, ec)) return fail(error_text(EISDIR));
  int fd = open_read(path);
  if (fd < 0) return fail(error_text(errno));
  // Pipes and character devices such as the console have other types and are turned away here.
  if (::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) != FILE_TYPE_DISK) {
    ::_close(fd);
    return fail(std::string("not a regular file"));
  }
  return fd;
}

std::int64_t read_some(int fd, char* buf, std::size_t n) {
  while (true) {
    int r = ::_read(fd, buf, static_cast<unsigned>(n > INT_MAX ? INT_MAX : n));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::int64_t read_at(int fd, char* buf, std::size_t n, std::uint64_t offset) {
  auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // A read at an offset moves a synchronous handle's position: put it back.
  LARGE_INTEGER zero{}, pos{};
  if (!SetFilePointerEx(h, zero, &pos, FILE_CURRENT)) {
    errno = EIO;
    return -1;
  }
  // The 64-bit offset is passed in two halves: 0x100000010 gives OffsetHigh 1 and Offset 0x10.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const BOOL ok =
      ReadFile(h, buf, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &got, &at);
  // Taken before the position is restored, since SetFilePointerEx may replace the last error.
  const DWORD e = ok ? 0 : GetLastError();
  SetFilePointerEx(h, pos, nullptr, FILE_BEGIN);
  // A read starting at or past the end fails with ERROR_HANDLE_EOF; it becomes 0, the same answer
  // pread gives.
  if (ok || e == ERROR_HANDLE_EOF) return ok ? static_cast<std::int64_t>(got) : 0;
  errno = e == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
}

namespace {

// FILETIME-style ticks (100 ns since 1601) as ns since 1970.
std::int64_t ticks_to_unix_ns(std::int64_t ticks) {
  // The ticks between the two epochs. An input of 116444736010000000 leaves 10,000,000 ticks,
  // which times 100 is 1,000,000,000 ns, one second after 1970 began.
  constexpr std::int64_t kEpochTicks = 116444736000000000LL;
  return (ticks - kEpochTicks) * 100;
}

// Two queries are needed: the first has the volume, index and size, while the change time comes
// from FILE_BASIC_INFO alone. The handle stays the caller's to close.
std::optional<FileStamp> stamp_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(h, &info) ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    errno = EIO;
    return std::nullopt;
  }
  FileStamp st;
  st.dev = info.dwVolumeSerialNumber;
  st.ino = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  st.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                      info.nFileSizeLow);
  st.mtime_ns = ticks_to_unix_ns(basic.LastWriteTime.QuadPart);
  st.ctime_ns = ticks_to_unix_ns(basic.ChangeTime.QuadPart);
  return st;
}

}  // namespace

// Opens the path just long enough to read its stamp. FILE_FLAG_BACKUP_SEMANTICS is what lets
// CreateFileW open a folder, so folders can be stamped too.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  // Attributes only, every sharing mode: a stamp must not get in a writer's way.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    errno = (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? ENOENT : EACCES;
    return std::nullopt;
  }
  auto st = stamp_of_handle(h);
  CloseHandle(h);
  return st;
}

// The handle belongs to fd, so it is not closed here.
std::optional<FileStamp> file_stamp(int fd) {
  auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return std::nullopt;
  }
  return stamp_of_handle(h);
}

std::int64_t file_clock_ns() {
  // The system time at its own tick, the one the file system stamps with.
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  return ticks_to_unix_ns(static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime));
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename() refuses an existing target on Windows; write-through returns only
  // once the move is on disk.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  return fail(win_error_text(GetLastError()));
}

bool local_time(std::int64_t t, std::tm& out) {
  std::time_t tt = static_cast<std::time_t>(t);
  // This localtime_s takes the result first and returns 0 on success, while localtime_r in the
  // POSIX half takes the time first and returns a pointer.
  return localtime_s(&out, &tt) == 0;
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "Segmentation fault";
    case SIGFPE:
      return "Floating point exception";
    case SIGILL:
      return "Illegal instruction";
    case SIGABRT:
      return "Aborted";
    default:
      return "Unknown signal";
  }
}

void quick_exit(int code) {
  // _Exit runs neither atexit handlers nor static destructors.
  std::_Exit(code);
}

#else

// A variable that is set but empty gives an empty string, not nullopt. The value is copied, so a
// later change to the environment does not affect it.
std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Asks the kernel rather than argv[0], which the parent process chooses and which may be a bare
// name.
Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p;
}

std::optional<std::filesystem::path> local_app_data() {
  return std::nullopt;
}

void random_bytes(std::uint8_t* out, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    // getrandom may return fewer bytes than asked, so the loop goes on from got. With flags 0 it
    // waits until the system's generator has been seeded.
    ssize_t r = getrandom(out + got, len - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Going on would leave the caller with bytes that are not random, so the process ends
      // instead.
      std::abort();
    }
    got += static_cast<std::size_t>(r);
  }
}

int open_new_file(const std::filesystem::path& path, unsigned mode) {
  // The umask can still take bits away from mode, but it cannot add any.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
}

// With O_APPEND the kernel moves to the end of the file at each write, so writers sharing a file
// do not overwrite one another. 0600 applies when the file is created; an existing one keeps its
// mode.
int open_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int open_truncate(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

std::FILE* open_stream(const std::filesystem::path& path, const char* mode) {
  // The "r" modes, "r+" included, do not create a file, so no permissions are at stake and fopen
  // can do the work.
  if (mode[0] != 'w' && mode[0] != 'a') return std::fopen(path.c_str(), mode);
  // fopen would create it under the umask (0644): open it with our own mode.
  const bool plus = std::strchr(mode, '+') != nullptr;
  // Rebuilds fopen's flags by hand: "a+" gives O_RDWR, O_CREAT and O_APPEND, and "wxe" gives
  // O_WRONLY, O_CREAT and O_TRUNC, with O_EXCL and O_CLOEXEC added below.
  int flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
  if (std::strchr(mode, 'x')) flags |= O_EXCL;
  if (std::strchr(mode, 'e')) flags |= O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  // The flags have already dealt with 'x' and 'e', so fdopen is told just the letter and '+':
  // "w+xe" becomes "w+", and "wb" becomes "w".
  const char stream_mode[3] = {mode[0], plus ? '+' : '\0', '\0'};
  std::FILE* f = ::fdopen(fd, stream_mode);
  if (!f) {
    int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

int stat_error(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

int sync_file(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Linux frees the descriptor even when close reports an error, so a caller must not retry: the
// number may by then belong to a file another thread opened.
int close_file(int fd) {
  return ::close(fd) == 0 ? 0 : errno;
}

void remove_file(const std::filesystem::path& path) {
  ::unlink(path.c_str());
}

int make_dir(const std::filesystem::path& path, unsigned mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

long long process_id() {
  return static_cast<long long>(::getpid());
}

std::uint64_t physical_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page = ::sysconf(_SC_PAGESIZE);
  // sysconf answers -1 for a value it does not know. Otherwise 4,194,304 pages of 4,096 bytes make
  // 17,179,869,184 bytes; widening before the product keeps it from overflowing a 32-bit long.
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

int open_read(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

Result<int> open_regular(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO with no writer would wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(error_text(errno));
  struct stat st {};
  // Examines the open descriptor, not the path, so the answer holds for the file that will be read
  // even if the path is replaced meanwhile. If fstat fails, st is still zeroed and the general
  // message is used.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    return fail(err ? error_text(err) : std::string("not a regular file"));
  }
  // O_NONBLOCK was needed just for the open. F_SETFL replaces the status flags as a set, so they
  // are read first and that one bit is cleared.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::int64_t read_some(int fd, char* buf, std::size_t n) {
  while (true) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::int64_t read_at(int fd, char* buf, std::size_t n, std::uint64_t offset) {
  while (true) {
    // pread leaves the file position alone, so nothing has to be put back as on Windows.
    ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

namespace {

std::int64_t ns_of(const struct timespec& ts) {
  // Seconds are widened to 64 bits before the product: 1 s and 500,000,000 ns give 1,500,000,000.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The values are matched to FileStamp's fields by position, so reordering that struct means
// reordering this list. The ctime is there because a writer can set mtime back, while the kernel
// moves ctime on when that happens.
FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

std::optional<FileStamp> file_stamp(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stamp_of(st);
}

// Takes the coarse clock because a precise one can run ahead of file stamps: read at 10.003 s, it
// would make a file written just afterwards but stamped 10.000 s look older.
std::int64_t file_clock_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return ns_of(ts);
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename swaps the name in one step, so another process sees the old file or the new one. Both
  // paths must be on one file system, or it fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(error_text(errno));
  return {};
}

bool local_time(std::int64_t t, std::tm& out) {
  std::time_t tt = static_cast<std::time_t>(t);
  return localtime_r(&tt, &out) != nullptr;
}

std::string signal_name(int sig) {
  return strsignal(sig);
}

void quick_exit(int code) {
  // Runs handlers registered with at_quick_exit, but neither atexit handlers nor static
  // destructors.
  std::quick_exit(code);
}

#endif

// The pieces point into a 64 KiB buffer on this stack and are overwritten by the next read, so
// take must copy what it wants to keep. With full reads, 150,000 bytes arrive as 65,536, 65,536
// and 18,928.
int read_pieces(int fd, const std::function<bool(std::string_view)>& take) {
  char buf[1 << 16];
  while (true) {
    std::int64_t n = read_some(fd, buf, sizeof buf);
    if (n < 0) return errno;
    // The end is tested first, so take is not called with an empty piece. An early stop also
    // returns 0, so a caller that needs to tell it from the end must note it itself.
    if (n == 0 || !take(std::string_view(buf, static_cast<std::size_t>(n)))) return 0;
  }
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Linux opens a folder for reading and fails at the first read, while Windows refuses the open
  // with EACCES; checking first gives one error on both.
  if (std::filesystem::is_directory(path, ec)) return fail(error_text(EISDIR));
  int fd = open_read(path);
  if (fd < 0) return fail(error_text(errno));
  std::string out;
  // The size is just a hint to save reallocations. Files under /proc report 0 and a file may grow
  // meanwhile, so reading goes on to the real end.
  if (auto st = file_stamp(fd); st && st->size > 0) out.reserve(static_cast<std::size_t>(st->size));
  int err = read_pieces(fd, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  close_file(fd);
  if (err != 0) return fail(error_text(err));
  return out;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string out;
  bool too_large = false;
  auto read = read_regular_pieces(path, [&](std::string_view piece) {
    // out never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 100,000, a
    // first piece of 65,536 leaves 34,464, and a second of 65,536 stops the read. A file of
    // exactly max_bytes passes.
    if (piece.size() > max_bytes - out.size()) {
      too_large = true;
      return false;
    }
    out.append(piece);
    return true;
  });
  if (!read) return fail(read.error());
  // Stopping early counts as success in read_regular_pieces, so the flag is what turns it into an
  // error here.
  if (too_large) return fail("the file is larger than " + std::to_string(max_bytes) + " bytes");
  return out;
}

Status read_regular_pieces(const std::filesystem::path& path,
                           const std::function<bool(std::string_view)>& take) {
  int fd = VANTLE_TRY(open_regular(path));
  // The errno value is held in err, so close_file cannot change which error is reported.
  int err = read_pieces(fd, take);
  close_file(fd);
  if (err != 0) return fail(error_text(err));
  return {};
}

}  // namespace vantle::os
