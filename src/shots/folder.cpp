#include "shots/folder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shots/image.h"
#include "util/atomic_write.h"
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
  std::string ext = p.extension().string();
  if (ext.size() != 4) return false;
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png";
}

namespace {

std::int64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The names below the folder, in the order the folder lists them.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename().string());
  return out;
}

}  // namespace

std::optional<Shot> shot_from_path(const fs::path& p, const std::vector<std::string>& pinned) {
  struct stat lst, st;
  if (::lstat(p.c_str(), &lst) != 0) return std::nullopt;
  if (S_ISLNK(lst.st_mode)) return std::nullopt;  // links are never shots
  st = lst;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (!shot_png_matches(p)) return std::nullopt;
  if (!p.has_filename()) return std::nullopt;
  Shot s;
  s.path = p.string();
  s.name = p.filename().string();
  if (auto wh = png_size(p)) s.width = wh->first, s.height = wh->second;
  s.created = mtime_ms(st);
  s.bytes = std::uint64_t(st.st_size);
  s.pinned = std::find(pinned.begin(), pinned.end(), s.name) != pinned.end();
  return s;
}

std::vector<Shot> list_shots(const fs::path& folder, const std::vector<std::string>& pinned) {
  std::vector<Shot> out;
  for (const auto& name : folder_names(folder))
    if (auto s = shot_from_path(folder / name, pinned)) out.push_back(std::move(*s));
  std::stable_sort(out.begin(), out.end(),
                   [](const Shot& a, const Shot& b) { return a.created > b.created; });
  return out;
}

ResolvedShot::~ResolvedShot() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> ResolvedShot::read() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail(system_error_text(errno));
  if (std::uint64_t(st.st_size) > kMaxImageFileBytes)
    return fail(tr("Картинка слишком большая", "The image is too large") +
                fmt::format(" ({} B)", st.st_size));
  std::string out(std::size_t(st.st_size), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    if (n == 0) break;
    got += std::size_t(n);
  }
  out.resize(got);
  return out;
}

bool ResolvedShot::still_named() const {
  struct stat a, b;
  if (::fstat(fd_, &a) != 0 || ::lstat(path_.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// `given` without `prefix` at its front, component by component.
std::optional<fs::path> strip_prefix(const fs::path& given, const fs::path& prefix) {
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
  std::error_code ec;
  fs::path canon = fs::canonical(folder, ec);
  if (ec) return fail(system_error_text(ec.value()));
  fs::path given(given_text);
  auto rest = strip_prefix(given, folder);
  if (!rest) rest = strip_prefix(given, canon);
  if (!rest) return fail(choose_text());
  // Exactly one plain name.
  int n = 0;
  for (const auto& c : *rest) {
    (void)c;
    ++n;
  }
  std::string name = rest->string();
  if (n != 1 || name.empty() || name == "." || name == ".." || rest->has_root_path() ||
      name.find('/') != std::string::npos)
    return fail(choose_text());
  if (name.find(':') != std::string::npos) return fail(choose_text());
  if (!shot_png_matches(*rest)) return fail(choose_text());
  fs::path candidate = canon / name;
  struct stat lst;
  if (::lstat(candidate.c_str(), &lst) != 0) return fail(system_error_text(errno));
  if (S_ISDIR(lst.st_mode) || S_ISLNK(lst.st_mode) || !S_ISREG(lst.st_mode))
    return fail(choose_text());
  // Opened relative to the folder without following links: this is the file from now on.
  int dfd = ::open(canon.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(system_error_text(errno));
  int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  int err = errno;
  ::close(dfd);
  if (fd < 0) return err == ELOOP ? fail(choose_text()) : fail(system_error_text(err));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != lst.st_ino ||
      st.st_dev != lst.st_dev) {
    ::close(fd);
    return fail(choose_text());
  }
  return ResolvedShot(candidate, name, fd);
}

}  // namespace vantle::shots
