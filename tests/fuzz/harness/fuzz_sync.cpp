// Base64, the KDF description and sealed envelopes as they come from the
// sync service.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sync/crypto.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle::sync;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = base64_decode(text)) {
    if (auto again = base64_decode(base64_encode(*bytes)); !again || *again != *bytes)
      __builtin_trap();
  }
  (void)vault_key_from_base64(text);
  if (auto v = vantle::parse_json_strict(text)) {
    if (auto k = kdf_from_json(*v)) (void)check_kdf(*k);
  }
  Key32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(i);
  if (open_sealed(key, text, "tasks:t1")) __builtin_trap();  // nothing forged opens
  (void)unwrap_vault_key(key, text);
  return 0;
}
