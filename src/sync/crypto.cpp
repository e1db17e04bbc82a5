/*
 * Turns a typed secret into keys and seals text with them. derive_keys hardens the secret with
 * Argon2id, then splits the result with HKDF into a login proof and a wrap key; the wrap key opens
 * the sealed vault key through unwrap_vault_key, and seal and open_sealed work with either key.
 * Salts and sealed text travel as Base64, whose strict decoder is the first gate for incoming
 * text. Functions that call libsodium's ciphers or hashes run ensure_sodium first, and
 * intermediate key material is wiped once its last reader is done.
 */
#include "sync/crypto.h"

#include <argon2.h>
#include <fmt/format.h>
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "util/random.h"
#include "util/tr.h"

namespace vantle::sync {

namespace {

[[noreturn]] void random_failed() {
  // Without randomness there are no safe salts, nonces or keys.
  std::fputs("PANIC системный генератор случайных чисел\n", stderr);
  std::abort();
}

void ensure_sodium() {
  // call_once lets threads that arrive together wait for one initialisation. sodium_init answers 1
  // when the library was already set up, so a negative value alone counts as failure.
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) random_failed();
  });
}

constexpr std::size_t kNonceLen = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr std::size_t kTagLen = crypto_aead_xchacha20poly1305_ietf_ABYTES;       // 16

std::string corrupted_data() {
  return tr("Повреждённые данные", "Corrupted data");
}
std::string cannot_decrypt() {
  return tr("Не удалось расшифровать: неверный ключ или данные повреждены",
            "Could not decrypt: wrong key or corrupted data");
}
std::string unsafe_kdf() {
  return tr("Сервер прислал небезопасные параметры защиты пароля — вход остановлен",
            "The server sent unsafe password-protection parameters — sign-in stopped");
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet index of every byte; -1 outside the alphabet ("=" included).
constexpr std::array<std::int8_t, 256> make_b64_table() {
  std::array<std::int8_t, 256> t{};
  // Zero is a valid index (the letter A), so unused bytes need -1; its sign bit also lets the
  // decoder test a whole group with one OR.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kB64Table = make_b64_table();

}  // namespace

Key32::~Key32() {
  // sodium_memzero is used because a plain fill of memory about to be released may be optimised
  // away.
  sodium_memzero(bytes.data(), bytes.size());
}

bool Key32::operator==(const Key32& o) const {
  // Takes the same time wherever the first difference lies, so timing tells nothing about the key.
  return sodium_memcmp(bytes.data(), o.bytes.data(), 32) == 0;
}

// ---- Base64

std::string base64_encode(const std::uint8_t* data, std::size_t len) {
  // Rounds up to whole groups of four: 5 bytes give (5 + 2) / 3 * 4 = 8 characters. Starting from
  // '=' means the tail below writes the data characters and leaves the padding as it is.
  std::string out((len + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= len; i += 3, o += 4) {
    std::uint32_t v =
        (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  // One leftover byte fills two characters and two bytes fill three; the missing low bits stay
  // zero, which is what the decoder demands.
  std::size_t rest = len - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(data[i]) << 16;
    if (rest == 2) v |= std::uint32_t(data[i + 1]) << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // A non-empty text has at least four characters here, so looking at the second last is in range.
  // "QQ==" gives pad 2, body 2 and 2 * 6 / 8 = 1 output byte.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t body = text.size() - pad;
  std::string out(body * 6 / 8, '\0');
  char* o = out.data();
  std::size_t i = 0;
  // Whole groups of four characters; "=" inside, white space and line breaks have no index.
  for (; i + 4 <= body; i += 4, o += 3) {
    int a = kB64Table[in[i]], b = kB64Table[in[i + 1]], c = kB64Table[in[i + 2]],
        d = kB64Table[in[i + 3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                      (std::uint32_t(c) << 6) | std::uint32_t(d);
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
  }
  if (i < body) {
    // The padded last group: 2 or 3 characters, whose leftover bits must be zero
    // so that every byte string has exactly one text.
    int a = kB64Table[in[i]], b = kB64Table[in[i + 1]];
    int c = body - i == 3 ? kB64Table[in[i + 2]] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
    // Two characters carry 12 bits for 8, three carry 18 for 16. "QQ==" gives v = 0x410000, whose
    // low 16 bits are zero, and decodes to "A"; "QR==" gives 0x411000 and is refused.
    if (body - i == 2 ? (v & 0xffff) != 0 : (v & 0xff) != 0) return std::nullopt;
    o[0] = static_cast<char>(v >> 16);
    if (body - i == 3) o[1] = static_cast<char>(v >> 8);
  }
  return out;
}

// ---- Kdf

ordered_json kdf_to_json(const Kdf& k) {
  ordered_json j;
  j["alg"] = k.alg;
  j["salt"] = k.salt;
  j["m_kib"] = k.m_kib;
  j["t"] = k.t;
  j["p"] = k.p;
  return j;
}

Result<Kdf> kdf_from_json(const json& v) {
  if (!v.is_object())
    return fail(fmt::format("invalid type: {}, expected struct Kdf", json_type_description(v)));
  auto field = [&](const char* key) -> Result<const json*> {
    auto it = v.find(key);
    if (it == v.end()) return fail(fmt::format("missing field `{}`", key));
    return &*it;
  };
  auto u32 = [&](const char* key) -> Result<std::uint32_t> {
    const json* f = VANTLE_TRY(field(key));
    auto n = json_as_u64(*f);
    if (!n) return fail(n.error());
    // Checked before the cast, which would otherwise wrap: 4294967296 would turn into 0.
    if (*n > std::numeric_limits<std::uint32_t>::max())
      return fail(fmt::format("invalid value: {}, expected u32", json_type_description(*f)));
    return static_cast<std::uint32_t>(*n);
  };
  auto text = [&](const char* key) -> Result<std::string> {
    const json* f = VANTLE_TRY(field(key));
    return json_as_string(*f);
  };
  Kdf k;
  k.alg = VANTLE_TRY(text("alg"));
  k.salt = VANTLE_TRY(text("salt"));
  k.m_kib = VANTLE_TRY(u32("m_kib"));
  k.t = VANTLE_TRY(u32("t"));
  k.p = VANTLE_TRY(u32("p"));
  return k;
}

Kdf new_kdf() {
  // These values must pass check_kdf: memory and passes sit on its lower bounds, as does the
  // 16-byte salt. One lane and that salt length also meet the conditions for the libsodium path in
  // detail::argon2id.
  std::array<std::uint8_t, 16> salt{};
  detail::random_bytes(salt.data(), salt.size());
  return Kdf{"argon2id", base64_encode(salt.data(), salt.size()), 65536, 3, 1};
}

// Both ends matter for parameters from a server: low values would make the secret cheap to guess,
// high ones would tie up this machine's memory and time. A salt that does not decode counts as 0
// bytes and is refused like a short one.
Status check_kdf(const Kdf& k) {
  bool ok = k.alg == "argon2id" && k.m_kib >= 65536 && k.m_kib <= 1048576 && k.t >= 3 &&
            k.t <= 10 && k.p >= 1 && k.p <= 4;
  if (ok) {
    auto salt = base64_decode(k.salt);
    std::size_t n = salt ? salt->size() : 0;
    ok = n >= 16 && n <= 64;
  }
  if (!ok) return fail(unsafe_kdf());
  return {};
}

// Checks the algorithm and the salt's Base64 but not the cost limits, so parameters from outside
// must go through check_kdf first. The same secret and parameters give the same keys on every
// device, which lets a second device sign in and unwrap the vault key.
Result<DerivedKeys> derive_keys(std::string_view secret, const Kdf& k) {
  if (k.alg != "argon2id")
    return fail(
        fmt::format(fmt::runtime(tr("Неизвестный алгоритм {}", "Unknown algorithm {}")), k.alg));
  auto salt_text = base64_decode(k.salt);
  if (!salt_text) return fail(tr("Повреждённая соль", "Corrupted salt"));
  std::vector<std::uint8_t> salt(salt_text->begin(), salt_text->end());
  auto master = detail::argon2id(secret, salt, k.m_kib, k.t, k.p, 32);
  if (!master) return fail(master.error());
  std::string_view ikm(reinterpret_cast<const char*>(master->data()), master->size());
  auto prk = detail::hkdf_extract({}, ikm);
  // ikm is a view into master, so this wipe has to wait until extraction is done.
  sodium_memzero(master->data(), master->size());
  DerivedKeys out;
  // Different labels make the two outputs independent: knowing auth, which is the login proof,
  // does not reveal wrap.
  auto auth = detail::hkdf_expand(prk, kAuthLabel, 32);
  out.auth = base64_encode(auth.data(), auth.size());
  sodium_memzero(auth.data(), auth.size());
  auto wrap = detail::hkdf_expand(prk, kWrapLabel, 32);
  std::copy(wrap.begin(), wrap.end(), out.wrap.bytes.begin());
  sodium_memzero(wrap.data(), wrap.size());
  sodium_memzero(prk.data(), prk.size());
  return out;
}

// ---- Sealing

std::string seal(const Key32& key, std::string_view plaintext, std::string_view associated_data) {
  // A fresh nonce each time, so sealing the same text twice gives different results; reusing one
  // under the same key would break the encryption.
  std::array<std::uint8_t, kNonceLen> nonce{};
  detail::random_bytes(nonce.data(), nonce.size());
  return detail::seal_with_nonce(key, nonce, plaintext, associated_data);
}

std::size_t sealed_length(std::size_t plaintext_len) {
  // Must agree with seal_with_nonce: 32 bytes of plaintext make 24 + 32 + 16 = 72 raw bytes and 96
  // characters.
  return (kNonceLen + plaintext_len + kTagLen + 2) / 3 * 4;
}

Result<std::string> open_sealed(const Key32& key, std::string_view sealed,
                                std::string_view associated_data) {
  ensure_sodium();
  auto raw = base64_decode(sealed);
  // An empty plaintext still takes 40 raw bytes; this check keeps the subtractions below from
  // wrapping around.
  if (!raw || raw->size() < kNonceLen + kTagLen) return fail(corrupted_data());
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  std::string plain(raw->size() - kNonceLen - kTagLen, '\0');
  unsigned long long plain_len = 0;
  // The associated data must be the same bytes as at sealing. A different key, a different label
  // and a changed byte fail the tag check alike, which is why the error cannot say which it was.
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr, bytes + kNonceLen,
      raw->size() - kNonceLen, reinterpret_cast<const unsigned char*>(associated_data.data()),
      associated_data.size(), bytes, key.data());
  if (rc != 0) return fail(cannot_decrypt());
  plain.resize(plain_len);
  return plain;
}

Key32 new_vault_key() {
  Key32 k;
  detail::random_bytes(k.data(), k.size());
  return k;
}

std::string wrap_vault_key(const Key32& wrap, const Key32& vault) {
  return seal(wrap, std::string_view(reinterpret_cast<const char*>(vault.data()), vault.size()),
              kVaultKeyLabel);
}

Result<Key32> unwrap_vault_key(const Key32& wrap, std::string_view sealed) {
  auto plain = open_sealed(wrap, sealed, kVaultKeyLabel);
  if (!plain) return fail(plain.error());
  // A valid tag says nothing about length, so the size is checked before the copy into the fixed
  // 32 bytes.
  if (plain->size() != 32) {
    sodium_memzero(plain->data(), plain->size());
    return fail(tr("Повреждённый ключ хранилища", "Corrupted vault key"));
  }
  Key32 k;
  std::copy(plain->begin(), plain->end(), reinterpret_cast<char*>(k.data()));
  sodium_memzero(plain->data(), plain->size());
  return k;
}

std::optional<Key32> vault_key_from_base64(std::string_view text) {
  auto raw = base64_decode(text);
  if (!raw || raw->size() != 32) {
    if (raw) sodium_memzero(raw->data(), raw->size());
    return std::nullopt;
  }
  Key32 k;
  std::copy(raw->begin(), raw->end(), reinterpret_cast<char*>(k.data()));
  sodium_memzero(raw->data(), raw->size());
  return k;
}

std::string sha256_hex(std::string_view bytes) {
  ensure_sodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

namespace detail {

void random_bytes(std::uint8_t* out, std::size_t len) {
  vantle::random_bytes(out, len);
}

Result<std::vector<std::uint8_t>> argon2id(std::string_view secret,
                                           const std::vector<std::uint8_t>& salt,
                                           std::uint32_t m_kib, std::uint32_t t, std::uint32_t p,
                                           std::size_t out_len) {
  std::vector<std::uint8_t> out(out_len);
  // libsodium's Argon2id is the faster one but takes only one lane and 16-byte
  // salts; everything else, and every error text, comes from libargon2.
  ensure_sodium();
  // The limits come first in the chain, so crypto_pwhash runs only with input inside them. If it
  // still fails, for instance for lack of memory, control falls through and libargon2 tries again.
  // m_kib is widened before the multiplication: 4194304 KiB times 1024 would be 0 in 32 bits.
  if (p == 1 && salt.size() == crypto_pwhash_SALTBYTES &&
      t >= crypto_pwhash_argon2id_OPSLIMIT_MIN && out_len >= crypto_pwhash_BYTES_MIN &&
      secret.size() <= crypto_pwhash_PASSWD_MAX &&
      std::uint64_t(m_kib) * 1024 >= crypto_pwhash_argon2id_MEMLIMIT_MIN &&
      std::uint64_t(m_kib) * 1024 <= crypto_pwhash_argon2id_MEMLIMIT_MAX &&
      crypto_pwhash(out.data(), out_len, secret.data(), secret.size(), salt.data(), t,
                    std::size_t(m_kib) * 1024, crypto_pwhash_ALG_ARGON2ID13) == 0)
    return out;
  if (secret.size() > std::numeric_limits<std::uint32_t>::max() ||
      salt.size() > std::numeric_limits<std::uint32_t>::max())
    return fail(argon2_error_message(ARGON2_PWD_TOO_LONG));
  // The plain call (version 1.3, one thread per lane): Windows builds link
  // libsodium's general Argon2 under this same name.
  int rc = argon2id_hash_raw(t, m_kib, p, secret.data(), secret.size(), salt.data(), salt.size(),
                             out.data(), out.size());
  if (rc != ARGON2_OK) {
    sodium_memzero(out.data(), out.size());
    return fail(argon2_error_message(rc));
  }
  return out;
}

std::array<std::uint8_t, 32> hkdf_extract(std::string_view salt, std::string_view ikm) {
  ensure_sodium();
  std::array<std::uint8_t, 32> zero{};
  std::array<std::uint8_t, 32> prk{};
  crypto_auth_hmacsha256_state st;
  if (salt.empty())
    crypto_auth_hmacsha256_init(&st, zero.data(), zero.size());
  else
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(salt.data()),
                                salt.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(ikm.data()),
                                ikm.size());
  crypto_auth_hmacsha256_final(&st, prk.data());
  sodium_memzero(&st, sizeof st);
  return prk;
}

std::vector<std::uint8_t> hkdf_expand(const std::array<std::uint8_t, 32>& prk,
                                      std::string_view info, std::size_t len) {
  ensure_sodium();
  std::vector<std::uint8_t> out;
  out.reserve(len);
  std::array<std::uint8_t, 32> t{};
  std::size_t t_len = 0;
  // Each block is the HMAC of the previous block, the label and a counter byte from 1; t_len is 0
  // in the first round, so that one has no previous block. For len 40 the loop runs twice and
  // takes 32 bytes, then 8.
  for (unsigned counter = 1; out.size() < len; ++counter) {
    if (counter > 255) std::abort();  // RFC 5869 caps the output at 255 blocks
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
    crypto_auth_hmacsha256_update(&st, t.data(), t_len);
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(info.data()),
                                  info.size());
    unsigned char c = static_cast<unsigned char>(counter);
    crypto_auth_hmacsha256_update(&st, &c, 1);
    crypto_auth_hmacsha256_final(&st, t.data());
    sodium_memzero(&st, sizeof st);
    t_len = t.size();
    std::size_t take = std::min(t.size(), len - out.size());
    out.insert(out.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(take));
  }
  sodium_memzero(t.data(), t.size());
  return out;
}

std::string seal_with_nonce(const Key32& key, const std::array<std::uint8_t, 24>& nonce,
                            std::string_view plaintext, std::string_view associated_data) {
  ensure_sodium();
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) std::abort();
  std::string buf(kNonceLen + plaintext.size() + kTagLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(buf.data());
  // The nonce is not secret; open_sealed reads it back from the front.
  std::copy(nonce.begin(), nonce.end(), out);
  unsigned long long c_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out + kNonceLen, &c_len, reinterpret_cast<const unsigned char*>(plaintext.data()),
      plaintext.size(), reinterpret_cast<const unsigned char*>(associated_data.data()),
      associated_data.size(), nullptr, nonce.data(), key.data());
  return base64_encode(out, kNonceLen + c_len);
}

}  // namespace detail

}  // namespace vantle::sync
