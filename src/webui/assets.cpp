/*
 * Serves the web files built into the program: a request path is reduced to a table key, looked
 * up, and the entry unpacked with Brotli on each load. Nothing unpacked is cached.
 */
#include <brotli/decode.h>

#include <array>
#include <vector>

#include "webui/asset_table.h"
#include "webui/webui.h"

namespace vantle::webui {
namespace {

const detail::EmbeddedAsset* find(std::string_view path) {
  for (std::size_t i = 0; i < detail::kEmbeddedAssetCount; ++i)
    if (detail::kEmbeddedAssets[i].path == path) return &detail::kEmbeddedAssets[i];
  return nullptr;
}

std::string_view normalise(std::string_view request_path) {
  // Cuts at whichever mark comes first: "/app.js?v=2#top" becomes "/app.js". The cut precedes the
  // root check, so "/?x=1" still gives the index page.
  if (auto cut = request_path.find_first_of("?#"); cut != std::string_view::npos)
    request_path = request_path.substr(0, cut);
  if (request_path.empty() || request_path == "/") return "/index.html";
  return request_path;
}

}  // namespace

std::span<const Asset> assets() {
  // Built once on first use and kept for the whole run, so the returned span stays valid.
  static const std::vector<Asset> table = [] {
    std::vector<Asset> out;
    for (std::size_t i = 0; i < detail::kEmbeddedAssetCount; ++i)
      out.push_back({detail::kEmbeddedAssets[i].path, detail::kEmbeddedAssets[i].content_type});
    return out;
  }();
  return table;
}

Result<ServedAsset> load_asset(std::string_view request_path) {
  const auto* entry = find(normalise(request_path));
  if (!entry) return fail("not found");
  ServedAsset out{std::string(entry->raw_size, '\0'), entry->content_type};
  // Goes in as the buffer's capacity and comes back as the bytes written, hence the comparison
  // below.
  std::size_t decoded = out.body.size();
  // The exact size is known, so one call either fills the buffer or the table is damaged.
  auto rc = BrotliDecoderDecompress(entry->size, entry->data, &decoded,
                                    reinterpret_cast<uint8_t*>(out.body.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->raw_size)
    return fail("embedded file is damaged: " + std::string(entry->path));
  return out;
}

// Reads both sizes from the table without unpacking.
Result<AssetSizes> asset_sizes(std::string_view path) {
  const auto* entry = find(normalise(path));
  if (!entry) return fail("not found");
  return AssetSizes{entry->size, entry->raw_size};
}

bool is_placeholder_page() {
  return detail::kEmbeddedPlaceholder;
}

}  // namespace vantle::webui
