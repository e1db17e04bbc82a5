/*
 * Turns minisign key and signature text into fixed-size byte arrays and checks signatures with
 * them. The parsers split the text into lines, decode the Base64 ones and insist on exact lengths
 * before copying fields out. `verify` digests the data first for a prehashed signature and passes
 * it on unchanged for a legacy one; both paths end in `verify_message`. A caller that reads data
 * in pieces feeds `PrehashDigest` itself and gives the result to `verify_prehashed`.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "util/utf8.h"

namespace vantle::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on failure,
  // so 1 counts as success too. The static keeps that answer for later calls.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Lines without their "\n" or "\r\n"; a final line break adds no empty line.
std::vector<std::string_view> lines_of(std::string_view s) {
  // The views point into the caller's text, which must outlive them. Empty text gives no lines.
  std::vector<std::string_view> out;
  while (!s.empty()) {
    std::size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// There is no bounds check here: `bytes` must hold at least `offset` + N bytes, which the parsers
// ensure with their length tests.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes, std::size_t offset) {
  std::memcpy(out.data(), bytes.data() + offset, N);
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // Four characters give at most three bytes, and 3 more leave room for an incomplete last group:
  // a 56-character key line gets 45 bytes of space and `len` comes back as 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Because `end` is passed, libsodium does not treat unused trailing characters as an error;
  // comparing `end` with the end of the text is what rejects them.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("Invalid Base64 encoding");
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  (void)sodium_ready();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool is_utf8(std::string_view s) {
  return valid_utf8(s);
}

Result<MinisignKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return fail("Invalid public key: expected an untrusted comment line and a key line");
  auto raw = base64_decode(lines[1]);
  // 2 algorithm bytes, 8 of key id and 32 of key make 42, hence the offsets 2 and 10 below.
  if (!raw || raw->size() != 42)
    return fail("Invalid public key: the key line is not a minisign key");
  if (raw->substr(0, 2) != "Ed") return fail("Unsupported public key algorithm");
  MinisignKey k;
  copy_into(k.key_id, *raw, 2);
  copy_into(k.public_key, *raw, 10);
  return k;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4) return fail("Invalid signature: expected four lines");
  if (!lines[0].starts_with(kUntrusted))
    return fail("Invalid signature: the untrusted comment line is missing");
  auto raw = base64_decode(lines[1]);
  // Same layout as the key line, but with a 64-byte signature at offset 10: 2 + 8 + 64 = 74.
  if (!raw || raw->size() != 74)
    return fail("Invalid signature: the signature line is not a minisign signature");
  MinisignSignature sig;
  std::string_view alg = std::string_view(*raw).substr(0, 2);
  if (alg == "ED")
    sig.prehashed = true;
  else if (alg != "Ed")
    return fail("Unsupported signature algorithm");
  copy_into(sig.key_id, *raw, 2);
  copy_into(sig.signature, *raw, 10);
  if (!lines[2].starts_with(kTrusted))
    return fail("Invalid signature: the trusted comment line is missing");
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return fail("Invalid signature: the global signature is malformed");
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

namespace {

// The data signature over `msg` (the data, or its digest when prehashed),
// then the global signature over the trusted comment.
Status verify_message(const MinisignKey& key, const MinisignSignature& sig,
                      const unsigned char* msg, std::size_t msg_len) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  if (key.key_id != sig.key_id) return fail("The signature was made with another key");
  if (crypto_sign_verify_detached(sig.signature.data(), msg, msg_len, key.public_key.data()) != 0)
    return fail("Signature verification failed");
  // The signed message is the 64 raw signature bytes followed directly by the comment, which ties
  // the comment to this one data signature.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.public_key.data()) != 0)
    return fail("The trusted comment does not match its signature");
  return {};
}

}  // namespace

Status verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data) {
  if (!sig.prehashed)
    return verify_message(key, sig, reinterpret_cast<const unsigned char*>(data.data()),
                          data.size());
  PrehashDigest h;
  h.update(data);
  return verify_prehashed(key, sig, h.finish());
}

// The state is a plain byte buffer, so its size is checked against libsodium's at compile time.
// The digest is unkeyed.
PrehashDigest::PrehashDigest() {
  static_assert(sizeof(state_) >= sizeof(crypto_generichash_state));
  (void)sodium_ready();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void PrehashDigest::update(std::string_view piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                            reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Call once, after the last `update`; the output length has to match the one given to init.
std::array<std::uint8_t, 64> PrehashDigest::finish() {
  std::array<std::uint8_t, 64> out{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(),
                           out.size());
  return out;
}

Status verify_prehashed(const MinisignKey& key, const MinisignSignature& sig,
                        const std::array<std::uint8_t, 64>& digest) {
  // A legacy signature covers the data itself, so a digest cannot take the data's place.
  if (!sig.prehashed) return fail("Signature verification failed");
  return verify_message(key, sig, digest.data(), digest.size());
}

}  // namespace vantle::update
