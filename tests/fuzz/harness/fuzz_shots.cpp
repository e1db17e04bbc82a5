// Pictures from the clipboard and screenshot files (PNG and BMP) and the
// screenshot names the page hands back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "shots/drag.h"
#include "shots/folder.h"
#include "shots/image.h"
#include "shots/ocr.h"

namespace {

namespace fs = std::filesystem;
using namespace vantle::shots;

// One screenshots folder with one picture and a folder beside it.
const fs::path& folder() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "vantle-fuzz-XXXXXX").string();
    fs::path root = mkdtemp(tmpl.data());
    fs::create_directories(root / "screens");
    std::ofstream(root / "screens" / "a.png") << "x";
    std::ofstream(root / "other.png") << "x";
    return root / "screens";
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto img = decode_image(bytes)) {
    if (img->rgba.size() != std::uint64_t{img->width} * img->height * 4) __builtin_trap();
    if (std::uint64_t{img->width} * img->height <= 1u << 18) {
      (void)content_hash(*img);
      (void)drag_preview(*img);
      (void)prepare_for_ocr(*img, 64);
      auto png = encode_png(*img);
      if (!png) __builtin_trap();
      auto back = decode_png(*png);
      if (!back || back->rgba != img->rgba) __builtin_trap();
    }
  }
  if (auto shot = resolve_shot_path(folder(), std::string(bytes))) {
    // Only a file directly inside the folder.
    if (shot->path().parent_path() != folder()) __builtin_trap();
  }
  (void)shot_png_matches(fs::path(std::string(bytes)));
  return 0;
}
