#include "util/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "util/random.h"

namespace vantle {

std::string system_error_text(int err) {
  std::string s = std::strerror(err);
  return s + " (os error " + std::to_string(err) + ")";
}

int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return 0;
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  auto dir = target.parent_path();
  std::string stem = target.has_extension() ? target.stem().string() : target.filename().string();
  return dir / (stem + "." + random_hex(12) + ".tmp");
}

namespace {
std::int64_t ns_of(const struct timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
FileStamp stamp_of(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), ns_of(st.st_mtim),
                   ns_of(st.st_ctim)};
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

std::int64_t file_clock_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return ns_of(ts);
}

Status atomic_write(const std::filesystem::path& target, std::string_view text,
                    FileStamp* written) {
  auto tmp = atomic_temp_path(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error_text(errno));

  auto failed = [&](int err) {
    ::unlink(tmp.c_str());
    return fail(target.string() + ": " + system_error_text(err));
  };

  if (int err = write_all(fd, text); err != 0) {
    ::close(fd);
    return failed(err);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return failed(err);
  }
  // An all-zero stamp matches no file on disk.
  if (written) *written = file_stamp(fd).value_or(FileStamp{});
  if (::close(fd) != 0) return failed(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed(errno);
  return {};
}

std::expected<std::optional<std::filesystem::path>, std::string> keep_bad_copy(
    const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::optional<std::filesystem::path>{};
  auto bad = path;
  bad += ".bad";
  std::filesystem::copy_file(path, bad, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  return std::optional<std::filesystem::path>(bad);
}

}  // namespace vantle
