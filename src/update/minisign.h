#pragma once
// Minisign public keys and signatures, verified with libsodium: Ed25519 over
// the BLAKE2b-512 digest of the data ("ED", prehashed) or over the data
// itself ("Ed", legacy); the global signature covers the trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 (padding required, no white space inside).
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The public-key text: an untrusted comment line and the key line.
Result<MinisignKey> parse_public_key(std::string_view text);
// The signature text: untrusted comment, signature, trusted comment, global signature.
Result<MinisignSignature> parse_signature(std::string_view text);
// Checks the key id, the data signature and the global signature.
Status verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data);

// The BLAKE2b-512 digest that a prehashed ("ED") signature covers, taken a
// piece at a time so that a large file never has to be held whole.
class PrehashDigest {
 public:
  PrehashDigest();
  void update(std::string_view piece);
  std::array<std::uint8_t, 64> finish();

 private:
  alignas(64) unsigned char state_[384];
};
// `verify` for a prehashed signature whose data was digested piece by piece.
Status verify_prehashed(const MinisignKey& key, const MinisignSignature& sig,
                        const std::array<std::uint8_t, 64>& digest);

// True when every byte sequence is valid UTF-8.
bool is_utf8(std::string_view s);

}  // namespace vantle::update
