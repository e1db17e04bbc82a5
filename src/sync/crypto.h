#pragma once
// Account encryption: password hardening (Argon2id + HKDF-SHA256), sealing
// with XChaCha20-Poly1305 and strict Base64. Pure functions; any thread.
// Keys live in Key32, which wipes itself; nothing here logs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantle::sync {

// 32 secret bytes, wiped when destroyed.
struct Key32 {
  std::array<std::uint8_t, 32> bytes{};
  Key32() = default;
  Key32(const Key32&) = default;
  Key32& operator=(const Key32&) = default;
  ~Key32();
  const std::uint8_t* data() const { return bytes.data(); }
  std::uint8_t* data() { return bytes.data(); }
  static constexpr std::size_t size() { return 32; }
  bool operator==(const Key32& o) const;
};

// ---- Base64: standard alphabet, always padded; decoding is strict
// (canonical padding and zero leftover bits, nothing outside the alphabet).
std::string base64_encode(std::string_view bytes);
std::string base64_encode(const std::uint8_t* data, std::size_t len);
std::optional<std::string> base64_decode(std::string_view text);

// ---- Password-hardening parameters of one secret (wire keys in this order).
struct Kdf {
  std::string alg;
  std::string salt;  // Base64
  std::uint32_t m_kib = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;
  bool operator==(const Kdf&) const = default;
};

ordered_json kdf_to_json(const Kdf& k);
// All five keys required, unknown keys ignored; the text names the fault
// ("missing field `salt`", "invalid type: ... for `t`").
Result<Kdf> kdf_from_json(const json& v);

// Fresh parameters for a new secret: argon2id, 16 random salt bytes, 64 MiB, 3 passes, 1 lane.
Kdf new_kdf();

// Refuses parameters that are weaker or costlier than allowed.
Status check_kdf(const Kdf& k);

struct DerivedKeys {
  std::string auth;  // login proof, Base64 of 32 bytes (44 characters)
  Key32 wrap;        // key-wrapping key; never stored or sent
};

// The secret is used exactly as typed (its UTF-8 bytes).
Result<DerivedKeys> derive_keys(std::string_view secret, const Kdf& k);

// ---- Sealing: Base64(nonce 24 | ciphertext | tag 16).
std::string seal(const Key32& key, std::string_view plaintext, std::string_view associated_data);
Result<std::string> open_sealed(const Key32& key, std::string_view sealed,
                                std::string_view associated_data);
// The length of what seal() makes of a plaintext of this many bytes.
std::size_t sealed_length(std::size_t plaintext_len);

// A new vault key from the system random generator.
Key32 new_vault_key();
// The vault key sealed under a wrap key with the vault-key label.
std::string wrap_vault_key(const Key32& wrap, const Key32& vault);
Result<Key32> unwrap_vault_key(const Key32& wrap, std::string_view sealed);

// The stored session keeps the vault key as padded Base64; anything but 32 bytes is refused.
std::optional<Key32> vault_key_from_base64(std::string_view text);

// ---- Building blocks, exposed for known-answer tests and the benchmark.
namespace detail {
// Argon2id v0x13, no secret value, no associated data; the error is the
// library's own text.
Result<std::vector<std::uint8_t>> argon2id(std::string_view secret,
                                           const std::vector<std::uint8_t>& salt,
                                           std::uint32_t m_kib, std::uint32_t t, std::uint32_t p,
                                           std::size_t out_len);
// HKDF-SHA256 (RFC 5869) on HMAC-SHA256; an empty salt means 32 zero bytes.
std::array<std::uint8_t, 32> hkdf_extract(std::string_view salt, std::string_view ikm);
std::vector<std::uint8_t> hkdf_expand(const std::array<std::uint8_t, 32>& prk,
                                      std::string_view info, std::size_t len);
// Sealing with a given nonce (24 bytes).
std::string seal_with_nonce(const Key32& key, const std::array<std::uint8_t, 24>& nonce,
                            std::string_view plaintext, std::string_view associated_data);
// Fills the buffer from the system random generator; ends the process when it fails.
void random_bytes(std::uint8_t* out, std::size_t len);
}  // namespace detail

// The fixed labels shared by every device of an account.
inline constexpr std::string_view kAuthLabel = "vantle-auth";           // 11 bytes
inline constexpr std::string_view kWrapLabel = "vantle-wrap";           // 11 bytes
inline constexpr std::string_view kVaultKeyLabel = "vantle-vault-key";  // 16 bytes

// Lowercase hex of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace vantle::sync
