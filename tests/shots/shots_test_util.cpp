#include "shots_test_util.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "shots/module.h"

namespace vantle::test {
namespace fs = std::filesystem;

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
  fs::path p = dir / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

fs::path put_png(const fs::path& dir, const std::string& name, const shots::Image& img) {
  return put_file(dir, name, png_bytes(img));
}

void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ns / 1000000000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1000000000;
  ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

ShotsFixture::ShotsFixture() {
  fs::create_directories(host.paths().screens_dir);
  module = shots::make_module(host);
  module->register_commands(host.dispatcher());
}

}  // namespace vantle::test
