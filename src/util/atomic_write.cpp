#include "util/atomic_write.h"

#include <algorithm>
#include <cerrno>

#include "util/os.h"
#include "util/os_fs.h"
#include "util/random.h"

namespace vantle {

std::string system_error_text(int err) {
  return os::error_text(err);
}

int write_all(int fd, std::string_view data) {
  return os::write_all(fd, data);
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  auto dir = target.parent_path();
  std::string stem = os::path_to_utf8(target.has_extension() ? target.stem() : target.filename());
  return dir / os::path_from_utf8(stem + "." + random_hex(12) + ".tmp");
}

bool is_atomic_temp_name(std::string_view name) {
  constexpr std::size_t kHex = 24;
  constexpr std::string_view kTail = ".tmp";
  // stem "." 24 hex ".tmp", the stem not empty
  if (name.size() < 1 + 1 + kHex + kTail.size() || !name.ends_with(kTail)) return false;
  std::string_view hex = name.substr(name.size() - kTail.size() - kHex, kHex);
  if (name[name.size() - kTail.size() - kHex - 1] != '.') return false;
  return std::all_of(hex.begin(), hex.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool remove_abandoned_temp_file(const std::filesystem::path& path) {
  // A writer holds its temporary file locked from creation until it is renamed.
  return is_atomic_temp_name(os::path_to_utf8(path.filename())) && os::remove_if_unlocked(path);
}

namespace {

// The temporary file, created exclusively and locked; -1 with errno.
int create_locked_temp(const std::filesystem::path& target, std::filesystem::path& tmp) {
  // A sweep of abandoned files may take a new one in the instant before the
  // lock: then it is made again under another name.
  for (int attempt = 0;; ++attempt) {
    tmp = atomic_temp_path(target);
    int fd = os::open_new_file(tmp);
    if (fd < 0) return -1;
    int err = os::lock_new_file(fd);
    if (err == 0) return fd;
    os::close_file(fd);
    if (err != ENOENT || attempt == 2) {
      os::remove_file(tmp);
      errno = err;
      return -1;
    }
  }
}

}  // namespace

Status atomic_write(const std::filesystem::path& target, std::string_view text,
                    FileStamp* written) {
  std::filesystem::path tmp;
  int fd = create_locked_temp(target, tmp);
  if (fd < 0) return fail(system_error_text(errno));

  auto failed_text = [&](const std::string& text) {
    os::remove_file(tmp);
    return fail(os::path_to_utf8(target) + ": " + text);
  };
  auto failed = [&](int err) { return failed_text(system_error_text(err)); };

  if (int err = os::write_all(fd, text); err != 0) {
    os::close_file(fd);
    return failed(err);
  }
  if (int err = os::sync_file(fd); err != 0) {
    os::close_file(fd);
    return failed(err);
  }
  // An all-zero stamp matches no file on disk.
  if (written) *written = os::file_stamp(fd).value_or(FileStamp{});
  if constexpr (os::kRenamesOpenFiles) {
    // Locked until it has its final name, so no sweep can take it on the way.
    auto moved = os::replace_file(tmp, target);
    if (!moved) {
      os::close_file(fd);
      return failed_text(moved.error());
    }
    os::close_file(fd);  // flushed to disk above: nothing is left to fail
    return {};
  } else {
    if (int err = os::close_file(fd); err != 0) return failed(err);
    if (auto moved = os::replace_file(tmp, target); !moved) return failed_text(moved.error());
    return {};
  }
}

std::expected<std::optional<std::filesystem::path>, std::string> keep_bad_copy(
    const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::optional<std::filesystem::path>{};
  auto bad = path;
  bad += ".bad";
  // Read and written whole, replacing an older copy (libstdc++'s copy_file
  // refuses to overwrite one on Windows).
  auto bytes = os::read_file(path);
  if (!bytes) return fail(bytes.error());
  if (auto w = atomic_write(bad, *bytes); !w) return fail(w.error());
  return std::optional<std::filesystem::path>(bad);
}

}  // namespace vantle
