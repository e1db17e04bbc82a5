// What the projects list reads from repositories and tools: the GitHub
// client's catalog output, HEAD and git config texts, remote addresses and
// repository names, file names that are not UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "projects/github.h"
#include "projects/scan.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle::projects;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto repos = parse_catalog_output(text)) (void)catalog_ready_json(*repos).dump();
  (void)branch_from_head(text);
  if (auto url = origin_url(text)) (void)repository_from_url(*url);
  if (auto repo = repository_from_url(text)) {
    // What an address names is itself a valid name.
    if (!parse_repository_name(*repo)) __builtin_trap();
  }
  (void)parse_repository_name(text);
  if (!vantle::valid_utf8(lossy_utf8(text))) __builtin_trap();
  return 0;
}
