/*
 * Describes the PNG files in the screenshots folder and turns a path given as text into an open
 * file. list_shots runs each name through shot_from_path, which skips whatever is not a regular
 * .png file. resolve_shot_path accepts only a direct child of the folder and returns a
 * ResolvedShot that owns the descriptor. Its read works on that descriptor rather than on the
 * name, and still_named tells whether the name still leads to the same file.
 */
#include "shots/folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "shots/image.h"
#include "util/atomic_write.h"
#include "util/os.h"
#include "util/os_fs.h"
#include "util/tr.h"

namespace vantle::shots {
namespace fs = std::filesystem;

ordered_json shot_json(const Shot& s) {
  ordered_json j;
  j["path"] = s.path;
  j["name"] = s.name;
  j["created"] = s.created;
  j["width"] = s.width;
  j["height"] = s.height;
  j["bytes"] = s.bytes;
  j["pinned"] = s.pinned;
  return j;
}

std::string choose_text() {
  return tr("Выбери PNG-файл из папки скринов", "Choose a PNG file from the screenshots folder");
}

bool shot_png_matches(const fs::path& p) {
  std::string ext = os::path_to_utf8(p.extension());
  if (ext.size() != 4) return false;
  // The cast matters: tolower is undefined for negative char values, which non-ASCII bytes can be.
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png";
}

namespace {

std::int64_t mtime_ms(const os::FileStamp& st) {
  // Times before 1970 are reported as 0.
  if (st.mtime_ns < 0) return 0;
  return st.mtime_ns / 1000000;
}

// The names below the folder, in the order the folder lists them.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  os::list_dir(folder, [&](std::string_view name, os::FileKind) {
    out.emplace_back(name);
    return true;
  });
  return out;
}

}  // namespace

std::optional<Shot> shot_from_path(const fs::path& p, const std::vector<std::string>& pinned) {
  // Links are never shots.
  if (os::file_kind(p, false) != os::FileKind::Regular) return std::nullopt;
  if (!shot_png_matches(p)) return std::nullopt;
  if (!p.has_filename()) return std::nullopt;
  auto st = os::file_stamp(p);
  if (!st) return std::nullopt;
  Shot s;
  s.path = os::path_to_utf8(p);
  s.name = os::path_to_utf8(p.filename());
  // A file whose size cannot be read is still a shot; it keeps the default width and height.
  if (auto wh = png_size(p)) s.width = wh->first, s.height = wh->second;
  s.created = mtime_ms(*st);
  s.bytes = std::uint64_t(st->size);
  // Pins are compared by file name, not by full path.
  s.pinned = std::find(pinned.begin(), pinned.end(), s.name) != pinned.end();
  return s;
}

std::vector<Shot> list_shots(const fs::path& folder, const std::vector<std::string>& pinned) {
  std::vector<Shot> out;
  for (const auto& name : folder_names(folder))
    if (auto s = shot_from_path(folder / os::path_from_utf8(name), pinned))
      out.push_back(std::move(*s));
  // Newest first; shots with equal times keep the order in which the folder listed them.
  std::stable_sort(out.begin(), out.end(),
                   [](const Shot& a, const Shot& b) { return a.created > b.created; });
  return out;
}

ResolvedShot::~ResolvedShot() {
  // A negative fd_ means there is nothing to close.
  if (fd_ >= 0) os::close_file(fd_);
}

Result<std::string> ResolvedShot::read() const {
  auto st = os::file_stamp(fd_);
  if (!st) return fail(system_error_text(errno));
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (std::uint64_t(st->size) > kMaxImageFileBytes)
    return fail(tr("Картинка слишком большая", "The image is too large") +
                fmt::format(" ({} B)", st->size));
  std::string out(std::size_t(st->size), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    std::int64_t n = os::read_at(fd_, out.data() + got, out.size() - got, got);
    if (n < 0) return fail(system_error_text(errno));
    // The file became shorter after its size was taken; the resize below cuts the buffer to the
    // bytes really read.
    if (n == 0) break;
    got += std::size_t(n);
  }
  out.resize(got);
  return out;
}

bool ResolvedShot::still_named() const {
  if (os::file_kind(path_, false) != os::FileKind::Regular) return false;
  auto a = os::file_stamp(fd_);
  auto b = os::file_stamp(path_);
  // An inode number is unique only within one device, so both must match. Another file put under
  // the same name gives false.
  return a && b && a->dev == b->dev && a->ino == b->ino;
}

namespace {

// `given` without `prefix` at its front, component by component.
std::optional<fs::path> strip_prefix(const fs::path& given, const fs::path& prefix) {
  // Comparing components keeps /shots from matching /shots2/a.png, while /shots/ and /shots/a.png
  // leave a.png. A path equal to the prefix leaves an empty rest.
  auto g = given.begin();
  for (auto it = prefix.begin(); it != prefix.end(); ++it) {
    if (it->empty()) continue;  // a trailing separator
    if (g == given.end() || *g != *it) return std::nullopt;
    ++g;
  }
  fs::path rest;
  for (; g != given.end(); ++g) rest /= *g;
  return rest;
}

}  // namespace

Result<ResolvedShot> resolve_shot_path(const fs::path& folder, const std::string& given_text) {
  auto resolved = os::canonical(folder);
  if (!resolved) return fail(system_error_text(ENOENT));
  const fs::path& canon = *resolved;
  fs::path given = os::path_from_utf8(given_text);
  auto rest = strip_prefix(given, folder);
  // The caller may hold either spelling of the folder, as configured or with its links resolved.
  if (!rest) rest = strip_prefix(given, canon);
  if (!rest) return fail(choose_text());
  // Exactly one plain name.
  int n = 0;
  // For example sub/a.png counts 2 and the folder itself 0; both are refused below.
  for (const auto& c : *rest) {
    (void)c;
    ++n;
  }
  std::string name = os::path_to_utf8(*rest);
  if (n != 1 || name.empty() || name == "." || name == ".." || rest->has_root_path() ||
      name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    return fail(choose_text());
  // On Windows a colon can select a drive or an alternate data stream, so a.txt:b.png would pass
  // the extension test yet open a.txt.
  if (name.find(':') != std::string::npos) return fail(choose_text());
  if (!shot_png_matches(*rest)) return fail(choose_text());
  fs::path candidate = canon / *rest;
  switch (os::file_kind(candidate, false)) {
    case os::FileKind::Regular:
      break;
    case os::FileKind::Missing:
      return fail(system_error_text(ENOENT));
    default:
      return fail(choose_text());
  }
  // Taken before opening and compared afterwards, so a file swapped in between the two steps is
  // noticed.
  auto named = os::file_stamp(candidate);
  if (!named) return fail(system_error_text(errno));
  // Opened without following a link: this is the file from now on.
  int fd = os::open_read_no_follow(candidate);
  // Saved at once, because later calls may overwrite errno. ELOOP is the error for a link that
  // open was told not to follow.
  int err = errno;
  if (fd < 0) return err == ELOOP ? fail(choose_text()) : fail(system_error_text(err));
  auto st = os::file_stamp(fd);
  if (!st || st->ino != named->ino || st->dev != named->dev ||
      os::file_kind(candidate, false) != os::FileKind::Regular) {
    // No ResolvedShot owns the descriptor yet, so this exit must close it. After the return below
    // its destructor does.
    os::close_file(fd);
    return fail(choose_text());
  }
  return ResolvedShot(candidate, name, fd);
}

}  // namespace vantle::shots
