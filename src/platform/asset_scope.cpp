#include "platform/asset_scope.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "util/os.h"
#include "util/utf8.h"

namespace vantle::platform {
namespace fs = std::filesystem;
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly one round of decoding: "%252e" stays the three characters "%2e".
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool inside(const fs::path& file, const fs::path& dir) {
  auto f = file.begin();
  for (const auto& part : dir) {
    if (part.empty()) continue;  // a trailing separator
    if (f == file.end() || *f != part) return false;
    ++f;
  }
  return f != file.end();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

}  // namespace

Result<fs::path> asset_url_path(std::string_view url) {
  std::string_view rest;
  if (url.starts_with(kAssetSchemeBase))
    rest = url.substr(kAssetSchemeBase.size());
  else if (url.starts_with(kAssetHttpBase))
    rest = url.substr(kAssetHttpBase.size());
  else
    return fail("not an asset address");
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto text = percent_decode(rest);
  if (!text || text->empty()) return fail("bad encoding");
  if (text->find('\0') != std::string::npos || !valid_utf8(*text)) return fail("bad encoding");
  fs::path p = os::path_from_utf8(*text);
  if (!p.is_absolute()) return fail("not an absolute path");
  for (const auto& part : p.relative_path()) {
    if (part == "." || part == "..") return fail("relative segment");
#ifdef _WIN32
    // Alternate data streams and device names hide behind a colon.
    if (part.native().find(L':') != std::wstring::npos) return fail("bad name");
#endif
  }
  return p;
}

Status AssetScope::allow_dir(const fs::path& dir) {
  std::error_code ec;
  fs::path canon = fs::canonical(dir, ec);
  if (ec) return fail(os::path_to_utf8(dir) + ": " + ec.message());
  if (!fs::is_directory(canon, ec))
    return fail(os::path_to_utf8(dir) + ": " +
                std::make_error_code(std::errc::not_a_directory).message());
  std::lock_guard lk(mu_);
  if (std::find(dirs_.begin(), dirs_.end(), canon) == dirs_.end()) dirs_.push_back(canon);
  return {};
}

std::vector<fs::path> AssetScope::allowed() const {
  std::lock_guard lk(mu_);
  return dirs_;
}

Result<fs::path> AssetScope::resolve(std::string_view url) const {
  fs::path p = VANTLE_TRY(asset_url_path(url));
  std::error_code ec;
  // Every link followed: a link inside the folder that leads out of it is out.
  fs::path canon = fs::canonical(p, ec);
  if (ec) return fail("not found");
  if (!fs::is_regular_file(canon, ec)) return fail("not a file");
  std::lock_guard lk(mu_);
  for (const auto& d : dirs_)
    if (inside(canon, d)) return canon;
  return fail("outside the allowed folders");
}

std::string_view asset_content_type(const fs::path& file) {
  const std::string ext = lower(os::path_to_utf8(file.extension()));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  return "application/octet-stream";
}

}  // namespace vantle::platform
