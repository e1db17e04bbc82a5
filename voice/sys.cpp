/*
 * Wraps descriptors, C streams, processor counting and the standard streams, with a Windows and a
 * POSIX body for each call; error_text is common to both. System failures are passed on as return
 * values. No state is kept here, but prepare_standard_streams and take_standard_output change
 * settings of the whole process.
 */
#include "sys.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <bit>
#include <string_view>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantle::voice::sys {

#ifdef _WIN32

namespace {

// UTF-8 -> UTF-16 for the wide C runtime calls; empty on invalid UTF-8.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call has no buffer and only measures. Since an explicit length is passed, n counts
  // no terminator; the wstring supplies its own.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

// The C runtime's calls take at most INT_MAX bytes at a time.
unsigned int chunk(std::size_t n) {
  // The cap is 1 GiB. A 3 GiB request therefore moves at most 1 GiB, and the caller has to
  // continue from the returned count.
  return n > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(n);
}

}  // namespace

int cpu_count() {
  // The mask has one bit per usable processor, so its bit count is the answer: binary 1011 gives
  // 3. If the call fails or the mask is zero, the system's processor count is used.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::popcount(static_cast<unsigned long long>(process));
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int>(info.dwNumberOfProcessors);
}

void prepare_standard_streams() {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
}

int take_standard_output() {
  // The copy must be made before descriptor 1 is redirected; afterwards it would lead to standard
  // error.
  const int answers = _dup(1);
  if (answers < 0) return -1;
  _setmode(answers, _O_BINARY);
  _dup2(2, 1);
  return answers;
}

int open_read(const std::string& path) {
  const std::wstring w = wide(path);
  if (w.empty()) {
    // An empty result covers both an empty path and invalid UTF-8. errno is set by hand because
    // the conversion does not set it.
    errno = ENOENT;
    return -1;
  }
  return _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

std::int64_t read_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    const int got = _read(fd, buf, chunk(n));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

std::int64_t write_some(int fd, const char* buf, std::size_t n) {
  for (;;) {
    const int put = _write(fd, buf, chunk(n));
    if (put < 0 && errno == EINTR) continue;
    return put;
  }
}

void close(int fd) {
  _close(fd);
}

std::int64_t regular_file_size(int fd) {
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
  return st.st_size;
}

std::FILE* open_stream(const std::string& path) {
  const std::wstring w = wide(path);
  if (w.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // "b" turns off newline translation and "N" keeps child processes from inheriting the stream.
  return _wfopen(w.c_str(), L"rbN");
}

int seek(std::FILE* f, std::int64_t offset, int whence) {
  return _fseeki64(f, offset, whence);
}

std::int64_t tell(std::FILE* f) {
  return _ftelli64(f);
}

#else

int cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A process pinned to 2 of 16 processors gets 2. The fallback counts online processors whatever
  // the pinning, and its failure value becomes 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 0;
}

void prepare_standard_streams() {
  // A write to a closed pipe now fails with EPIPE, which write_some returns as -1.
  std::signal(SIGPIPE, SIG_IGN);
}

int take_standard_output() {
  const int answers = ::dup(STDOUT_FILENO);
  if (answers < 0) return -1;
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return answers;
}

int open_read(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

std::int64_t read_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    // EINTR means a signal came before any byte was read, so trying again loses nothing. A result
    // of 0 is end of file and goes back to the caller.
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

std::int64_t write_some(int fd, const char* buf, std::size_t n) {
  for (;;) {
    const ssize_t put = ::write(fd, buf, n);
    if (put < 0 && errno == EINTR) continue;
    return put;
  }
}

void close(int fd) {
  ::close(fd);
}

std::int64_t regular_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

std::FILE* open_stream(const std::string& path) {
  // "e" sets close-on-exec, matching O_CLOEXEC in open_read.
  return std::fopen(path.c_str(), "rbe");
}

int seek(std::FILE* f, std::int64_t offset, int whence) {
  return ::fseeko(f, offset, whence);
}

std::int64_t tell(std::FILE* f) {
  return ::ftello(f);
}

#endif

std::string error_text(int err) {
  // The code is a parameter, so callers should save errno before another call can overwrite it.
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace vantle::voice::sys
