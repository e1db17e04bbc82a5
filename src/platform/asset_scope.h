#pragma once
// The folders whose files the page may load by their local image address
// (screenshots), and the check every such request passes. The page builds
// the address as one of the two bases below followed by the file's full
// path encoded as a URI component; WebKitGTK serves the custom scheme, a
// Windows web view the plain-http local name.
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantle::platform {

inline constexpr std::string_view kAssetSchemeBase = "asset://localhost/";
inline constexpr std::string_view kAssetHttpBase = "http://asset.localhost/";

class AssetScope {
 public:
  // Allows the folder and everything below it; fails when it is not a folder.
  Status allow_dir(const std::filesystem::path& dir);
  std::vector<std::filesystem::path> allowed() const;

  // The canonical path of the regular file a request address names, when it
  // lies inside an allowed folder once every link is followed; else a reason.
  Result<std::filesystem::path> resolve(std::string_view url) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> dirs_;  // canonical
};

// The decoded absolute path of a request address (no file-system access).
Result<std::filesystem::path> asset_url_path(std::string_view url);

// The type a served file is sent with, by its extension.
std::string_view asset_content_type(const std::filesystem::path& file);

}  // namespace vantle::platform
