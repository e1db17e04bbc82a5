#pragma once
// Pictures, files and a module over the fake host for the screenshots tests.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "host/module.h"
#include "shots/image.h"
#include "support/fake_host.h"

namespace vantle::test {

// A w × h picture whose pixels follow (x, y) so that any change shows.
shots::Image gradient(std::uint32_t w, std::uint32_t h, std::uint8_t salt = 0);
std::string png_bytes(const shots::Image& img);
// Writes a PNG (or raw bytes) into the folder; answers its path.
std::filesystem::path put_png(const std::filesystem::path& dir, const std::string& name,
                              const shots::Image& img);
std::filesystem::path put_file(const std::filesystem::path& dir, const std::string& name,
                               const std::string& bytes);
void set_mtime(const std::filesystem::path& p, std::chrono::system_clock::time_point t);
// A symbolic link; false where the system makes none (Wine).
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// A fake host with the screens folder made and the shots module registered.
struct ShotsFixture {
  ShotsFixture();
  Result<json> call(const std::string& cmd, const json& args = json::object()) {
    return host.dispatcher().call(cmd, args);
  }
  std::filesystem::path screens() const { return host.paths().screens_dir; }
  FakeDesktop& desktop() { return host.fp.desktop; }

  FakeHost host;
  std::unique_ptr<host::Module> module;
};

}  // namespace vantle::test
