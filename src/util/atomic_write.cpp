#include "util/atomic_write.h"

#include <cerrno>

#include "util/os.h"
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

Status atomic_write(const std::filesystem::path& target, std::string_view text,
                    FileStamp* written) {
  auto tmp = atomic_temp_path(target);
  int fd = os::open_new_file(tmp);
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
  if (int err = os::close_file(fd); err != 0) return failed(err);
  if (auto moved = os::replace_file(tmp, target); !moved) return failed_text(moved.error());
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
