/*
 * Makes the pictures and files that the screenshot tests feed in, and connects the screenshot
 * module to a fake host. A picture is encoded to PNG bytes and then written by the same helper
 * that stores plain files, which creates the folder first. File times can be set exactly, which
 * tests of age limits depend on. The fixture registers the module's commands with the host's
 * dispatcher, so tests can call them by name.
 */
#include "shots_test_util.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <fstream>

#include "shots/module.h"
#include "util/os.h"

namespace vantle::test {
namespace fs = std::filesystem;

// Red and green wrap at 256, and salt shifts red only, so two salts give pictures of one size with
// different pixels.
shots::Image gradient(std::uint32_t w, std::uint32_t h, std::uint8_t salt) {
  shots::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.rgba[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x * 7 + salt);
      p[1] = std::uint8_t(y * 13);
      p[2] = std::uint8_t(x + y);
      p[3] = 255;
    }
  return img;
}

std::string png_bytes(const shots::Image& img) {
  return shots::encode_png(img).value();
}

fs::path put_file(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  fs::path p = dir / os::path_from_utf8(name);
  // Binary mode keeps line-end bytes unchanged, and the temporary stream closes at the end of the
  // statement, before the path is returned.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

fs::path put_png(const fs::path& dir, const std::string& name, const shots::Image& img) {
  return put_file(dir, name, png_bytes(img));
}

void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
#ifdef _WIN32
  // 100 ns ticks since 1601, on files and folders alike (never through a link).
  HANDLE h = CreateFileW(
      p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  // One tick is 100 ns, so smaller remainders are dropped; the constant moves the start from 1970
  // to 1601.
  const auto ticks = static_cast<std::uint64_t>(ns / 100 + 116444736000000000LL);
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
#else
  struct timespec ts[2];
  // Access and modification times get the same value, split into whole seconds and the remaining
  // nanoseconds.
  ts[0].tv_sec = ts[1].tv_sec = ns / 1000000000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1000000000;
  ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
#endif
}

// Failure is returned as false rather than thrown, as some systems do not let every user create
// links.
bool make_symlink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
}

ShotsFixture::ShotsFixture() {
  fs::create_directories(host.paths().screens_dir);
  module = shots::make_module(host);
  module->register_commands(host.dispatcher());
}

}  // namespace vantle::test
