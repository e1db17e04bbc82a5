#pragma once
// The generated table: Brotli-compressed files, written at build time.
#include <cstddef>
#include <string_view>

namespace vantle::webui::detail {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view content_type;
  const unsigned char* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // decompressed
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
extern const bool kEmbeddedPlaceholder;

}  // namespace vantle::webui::detail
