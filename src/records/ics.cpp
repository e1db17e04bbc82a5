/*
 * Turns a meeting name into a file name, writes the given calendar text under it and asks the
 * desktop to show the result. save_ics relies on write_ics for the file, and only a failure there
 * fails the call.
 */
#include "records/ics.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "records/unicode.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/os.h"
#include "util/os_fs.h"

namespace vantle::records {

std::string ics_file_stem(std::string_view name) {
  std::u32string u = utf8_to_u32(name);
  // Slashes, dots and colons become "_" here, so the name cannot add folders to the path. " Q1/Q2:
  // plan " ends up as "Q1_Q2_ plan".
  for (char32_t& c : u)
    if (!(c == U' ' || c == U'-' || c == U'_' || (c != U'\uFFFD' && is_alphanumeric(c)))) c = U'_';
  std::size_t b = 0, e = u.size();
  while (b < e && u[b] == U' ') ++b;
  while (e > b && u[e - 1] == U' ') --e;
  // The limit counts code points, so the UTF-8 name can be longer than 60 bytes.
  std::u32string stem = u.substr(b, std::min<std::size_t>(e - b, 60));
  if (stem.empty()) return "meeting";
  return u32_to_utf8(stem);
}

Result<std::filesystem::path> write_ics(const std::filesystem::path& profile_dir,
                                        std::string_view name, std::string_view content) {
  const auto dir = profile_dir / "ics";
  if (int err = os::make_private_dirs(dir); err != 0) return fail(system_error_text(err));
  // Different names can share a stem: "a/b" and "a:b" both give "a_b.ics", and the later write
  // replaces the earlier file.
  const auto file = dir / os::path_from_utf8(ics_file_stem(name) + ".ics");
  int fd = os::open_truncate(file);
  if (fd < 0) return fail(system_error_text(errno));
  if (int err = write_all(fd, content); err != 0) {
    os::close_file(fd);
    return fail(system_error_text(err));
  }
  // Some write errors surface only when the file is closed, so this result counts as well.
  if (int err = os::close_file(fd); err != 0) return fail(system_error_text(err));
  return file;
}

Status save_ics(const std::filesystem::path& profile_dir, std::string_view name,
                std::string_view content, platform::Desktop& desktop) {
  auto file = write_ics(profile_dir, name, content);
  if (!file) return fail(file.error());
  // The file is written: a desktop without a file manager to show it is no
  // failure of the export.
  if (auto shown = desktop.reveal(file->string()); !shown)
    log_warn(fmt::format("{}: {}", file->string(), shown.error()));
  return {};
}

}  // namespace vantle::records
