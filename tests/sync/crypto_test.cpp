// Account encryption: known answers (Argon2id, HKDF, XChaCha20-Poly1305),
// strict Base64, the parameter bounds and the sealing failure texts.
#include "sync/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/tr.h"

namespace vantle::sync {
namespace {

// Each byte becomes two lowercase digits, high half first, so 0x0b gives "0b" and n bytes give 2n
// characters.
std::string hex(const std::uint8_t* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 15]);
  }
  return out;
}
// Taking any container with data() and size(), this lets keys, digests, nonces and strings share
// one printer. The cast to unsigned bytes matters for std::string: a negative char shifted right
// would stay negative and index outside kHex.
template <typename C>
std::string hex(const C& c) {
  return hex(reinterpret_cast<const std::uint8_t*>(c.data()), c.size());
}
// Reads two digits at a time. Writing the bound as i + 1 < size keeps empty input from
// underflowing and drops an odd last digit; std::stoi throws if a pair does not start with a hex
// digit.
std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Fills the key with 32 consecutive values that wrap at 256, so key_of(0x80) holds 0x80 to 0x9f.
// Different starting values always give different keys, which the wrong-key checks below rely on.
Key32 key_of(std::uint8_t first) {
  Key32 k;
  for (std::size_t i = 0; i < 32; ++i) k.bytes[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

// The language set by set_english outlasts a single test. Several tests switch to Russian near
// their end and leave it so; TearDown restores English even when an ASSERT returns early, and the
// English error texts compared here depend on that.
class SyncCrypto : public ::testing::Test {
 protected:
  void SetUp() override { set_english(true); }
  void TearDown() override { set_english(true); }
};

// ---- Base64

TEST_F(SyncCrypto, Base64EncodesRfc4648VectorsAndRoundTripsEveryLength) {
  // The lengths cover all three remainders modulo 3, hence two, one and no padding characters. The
  // last pair reaches the two symbols that differ in the URL-safe alphabet: 0xfb 0xff splits into
  // 62, 63 and 60, which are '+', '/' and '8'.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xfb\xff", "+/8="}};
  for (auto [plain, text] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), text);
    // Comparing the result itself with a string also demands success, so the empty text has to
    // decode to an empty value and not to a failure.
    EXPECT_EQ(base64_decode(text), std::string(plain)) << text;
  }
  // The string grows by one byte after each check, so at the check its length equals n. The step
  // of 37 is odd, so no byte value repeats within the run, and values above 127 turn up from n = 4
  // onwards.
  std::string bytes;
  for (int n = 0; n <= 70; ++n) {
    auto again = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(again) << n;
    EXPECT_EQ(*again, bytes);
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

TEST_F(SyncCrypto, Base64DecodingIsStrict) {
  // Strictness leaves a single accepted text for given bytes. "Zh==" shows why leftover bits
  // count: 'g' is 32 and 'h' is 33, so they differ only in the four bits that are thrown away, and
  // a lax decoder would read both "Zg==" and "Zh==" as "f".
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of four
      "Zh==",      // leftover bits not zero
      "Zm9=",      // leftover bits not zero
      "Zm8=\n",    // line break
      " Zm8=",     // white space
      "Zm 8",      // white space inside
      "Zm-8",      // URL-safe alphabet
      "Zm_8",      // URL-safe alphabet
      "Z===",      // too much padding
      "=Zm8",      // padding first
      "Zm=8",      // padding inside
      "Zg==Zg==",  // padding before the end
      "Zm8\xc3\xa9",
  };
  for (const char* t : bad) EXPECT_FALSE(base64_decode(t)) << t;
}

// ---- Parameter bounds

TEST_F(SyncCrypto, CheckKdfBoundsTable) {
  // The salt bounds count decoded bytes, not Base64 characters: these 16 bytes travel as 24
  // characters.
  const std::string salt16 = base64_encode(std::string(16, 'a'));
  struct Case {
    const char* what;
    Kdf kdf;
    bool ok;
  };
  // A row departs from the accepted defaults in at most one field, so a wrong verdict points at
  // one rule. Together they fix m at 65536 to 1048576, t at 3 to 10, p at 1 to 4, the salt at 16
  // to 64 decoded bytes, and a case-sensitive algorithm name. The unpadded salt is otherwise a
  // valid one of 16 bytes, so only the missing "==" makes it fail.
  const Case cases[] = {
      {"defaults", {"argon2id", salt16, 65536, 3, 1}, true},
      {"m lowest", {"argon2id", salt16, 65536, 3, 1}, true},
      {"m highest", {"argon2id", salt16, 1048576, 3, 1}, true},
      {"m below", {"argon2id", salt16, 65535, 3, 1}, false},
      {"m above", {"argon2id", salt16, 1048577, 3, 1}, false},
      {"t lowest", {"argon2id", salt16, 65536, 3, 1}, true},
      {"t highest", {"argon2id", salt16, 65536, 10, 1}, true},
      {"t below", {"argon2id", salt16, 65536, 2, 1}, false},
      {"t above", {"argon2id", salt16, 65536, 11, 1}, false},
      {"p highest", {"argon2id", salt16, 65536, 3, 4}, true},
      {"p zero", {"argon2id", salt16, 65536, 3, 0}, false},
      {"p above", {"argon2id", salt16, 65536, 3, 5}, false},
      {"salt 64", {"argon2id", base64_encode(std::string(64, 'b')), 65536, 3, 1}, true},
      {"salt 15", {"argon2id", base64_encode(std::string(15, 'b')), 65536, 3, 1}, false},
      {"salt 65", {"argon2id", base64_encode(std::string(65, 'b')), 65536, 3, 1}, false},
      {"salt not base64", {"argon2id", "not base64!!", 65536, 3, 1}, false},
      {"salt unpadded", {"argon2id", "YWFhYWFhYWFhYWFhYWFhYQ", 65536, 3, 1}, false},
      {"alg upper case", {"Argon2id", salt16, 65536, 3, 1}, false},
      {"alg argon2i", {"argon2i", salt16, 65536, 3, 1}, false},
      {"alg argon2d", {"argon2d", salt16, 65536, 3, 1}, false},
      {"alg empty", {"", salt16, 65536, 3, 1}, false},
  };
  for (const auto& c : cases) {
    auto r = check_kdf(c.kdf);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    // Every refusal carries the same text whichever bound was broken, so the row name is what
    // identifies a failing case.
    if (!r) {
      EXPECT_EQ(r.error(),
                "The server sent unsafe password-protection parameters — sign-in stopped")
          << c.what;
    }
  }
  set_english(false);
  EXPECT_EQ(check_kdf({"argon2id", salt16, 65536, 2, 1}).error(),
            "Сервер прислал небезопасные параметры защиты пароля — вход остановлен");
}

TEST_F(SyncCrypto, NewKdfIsFreshAndWithinBounds) {
  Kdf a = new_kdf();
  Kdf b = new_kdf();
  EXPECT_EQ(a.alg, "argon2id");
  EXPECT_EQ(a.m_kib, 65536u);
  EXPECT_EQ(a.t, 3u);
  EXPECT_EQ(a.p, 1u);
  // Sixteen salt bytes encode to 24 characters, 22 of data and two of padding. The check_kdf call
  // below confirms that new parameters pass the same bounds as those a server sends.
  EXPECT_EQ(a.salt.size(), 24u);
  EXPECT_NE(a.salt, b.salt);
  EXPECT_TRUE(check_kdf(a));
}

TEST_F(SyncCrypto, KdfJsonKeepsWireOrderAndRequiresEveryKey) {
  Kdf k{"argon2id", "AAECAwQFBgcICQoLDA0ODw==", 65536, 3, 1};
  // The comparison is on text because the order is part of the format. It is not alphabetical, so
  // a JSON object that sorted its keys would fail here.
  EXPECT_EQ(kdf_to_json(k).dump(),
            R"({"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODw==","m_kib":65536,"t":3,"p":1})");
  auto back = kdf_from_json(json::parse(kdf_to_json(k).dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, k);
  // An unknown key is ignored, so a later field does not break this reader. The values are also
  // far below the accepted bounds and still parse: range checks belong to check_kdf, and parsing
  // alone does not make parameters acceptable.
  auto extra = kdf_from_json(
      json::parse(R"({"alg":"argon2id","salt":"","m_kib":1,"t":2,"p":3,"new":true})"));
  EXPECT_TRUE(extra);
  for (const char* key : {"alg", "salt", "m_kib", "t", "p"}) {
    // A fresh object for each round keeps exactly one key missing, so the error has to name that
    // key.
    json j = json::parse(kdf_to_json(k).dump());
    j.erase(key);
    auto r = kdf_from_json(j);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), std::string("missing field `") + key + "`");
  }
  // 4294967296 is one more than 32 bits can hold; a plain narrowing would turn it into 0. Likewise
  // -1 below would become 4294967295, and the quoted number must be refused rather than converted.
  EXPECT_FALSE(
      kdf_from_json(json::parse(R"({"alg":"argon2id","salt":"","m_kib":4294967296,"t":3,"p":1})")));
  EXPECT_FALSE(
      kdf_from_json(json::parse(R"({"alg":"argon2id","salt":"","m_kib":-1,"t":3,"p":1})")));
  EXPECT_FALSE(
      kdf_from_json(json::parse(R"({"alg":"argon2id","salt":"","m_kib":"65536","t":3,"p":1})")));
}

// ---- Argon2id and HKDF known answers (reference values from an independent implementation).
// One lane with a 16-byte salt takes the fast path; the rest the general one.

TEST_F(SyncCrypto, Argon2idKnownAnswers) {
  struct Case {
    std::string secret;
    std::string salt;
    std::uint32_t m, t, p;
    const char* expect;
  };
  // The first byte is zero, so the salt must be carried with its length; treated as a C string it
  // would be empty. The descending one below holds 255 down to 192, all of them negative where
  // char is signed.
  std::string salt64;
  for (int i = 0; i < 64; ++i) salt64.push_back(static_cast<char>(i));
  std::string salt64_down;
  for (int i = 0; i < 64; ++i) salt64_down.push_back(static_cast<char>(255 - i));
  // Most rows use memory or pass counts that check_kdf would refuse, which works because
  // detail::argon2id does not apply those bounds. The row with m = 8 sits at Argon2's own floor of
  // 8 KiB per lane.
  const Case cases[] = {
      {"password", "somesaltsomesalt", 64, 3, 1,
       "6164c739a04e17de34a80bee65c6a58f4b8a240cbf5652f4a79e35ae02b7c616"},
      {"password", "saltsalt", 256, 2, 4,
       "d4055acdda2d658690431273778af975eec06c415d3f8e5a5a87c9ce7105278a"},
      // One lane with a short salt, and the smallest memory: the general implementation.
      {"password", "saltsalt", 64, 3, 1,
       "5afa1b57b2e269921ca2b60a9c144473e2b36a4f07927bbcdc60d5bd3822446f"},
      {"", "somesaltsomesalt", 8, 3, 1,
       "abf42956f57b7c520dce9217dadea1d4a9605492455a663960b9fabd5bce272a"},
      {"пароль", salt64, 128, 1, 2,
       "a7ac3d731095a750e682139d13c8a621ee28016d63d14e5af61a5fd5189e15a9"},
      // The most lanes and the longest salt a server may ask for, at full memory.
      {"correct horse battery staple", salt64_down, 65536, 3, 4,
       "217f27773115b3ef1f6dbcb0b327dd18d879a05f5e7be30e5749e2fa15450bb3"},
  };
  for (const auto& c : cases) {
    auto r = detail::argon2id(c.secret, std::vector<std::uint8_t>(c.salt.begin(), c.salt.end()),
                              c.m, c.t, c.p, 32);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(hex(*r), c.expect);
  }
}

TEST_F(SyncCrypto, HkdfRfc5869Vectors) {
  const std::string ikm(22, '\x0b');
  // Test case 1: with salt and info.
  auto prk1 = detail::hkdf_extract(unhex("000102030405060708090a0b0c"), ikm);
  EXPECT_EQ(hex(prk1), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // SHA-256 yields 32 bytes a block, so 42 bytes need a second block cut to 10. That exercises
  // both the chaining between blocks and the truncation.
  EXPECT_EQ(hex(detail::hkdf_expand(prk1, unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Test case 3: no salt (32 zero bytes as the key), no info.
  auto prk3 = detail::hkdf_extract({}, ikm);
  EXPECT_EQ(hex(prk3), "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
  EXPECT_EQ(hex(detail::hkdf_expand(prk3, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST_F(SyncCrypto, DeriveKeysKnownAnswerAtDefaultParameters) {
  // The salt decodes to the bytes 0 to 15. One call yields two results: auth as Base64 text and
  // wrap as a raw 32-byte key.
  Kdf k{"argon2id", "AAECAwQFBgcICQoLDA0ODw==", 65536, 3, 1};
  auto d = derive_keys("correct horse battery", k);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->auth, "oVhgtNg/rRLDPoBcSo9+ne+g2NnKTHRzL9eFeHtSYlI=");
  EXPECT_EQ(hex(d->wrap.bytes), "8ee7e2f1213a79dd8ec1840fe340557b0833cd6b8c14793938a375b260b223a1");

  // Two lanes, a 32-byte salt, and the blanks are part of the secret.
  Kdf k2{"argon2id", "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=", 65536, 3, 2};
  auto d2 = derive_keys(" correct horse battery ", k2);
  ASSERT_TRUE(d2) << d2.error();
  EXPECT_EQ(d2->auth, "uXK981FKcI+ZYn8HBEcIepnc7Ni9dxk75g7/LSuvcJY=");
  // 32 bytes are ten groups of three plus two left over: 40 characters, then three more and a
  // single '='. So index 43 is padding and index 42 is still data.
  EXPECT_EQ(d2->auth.size(), 44u);
  EXPECT_EQ(d2->auth.back(), '=');
  EXPECT_NE(d2->auth[42], '=');
}

TEST_F(SyncCrypto, DeriveKeysTreatsBlanksAsPartOfThePassword) {
  Kdf k{"argon2id", "AAECAwQFBgcICQoLDA0ODw==", 65536, 3, 1};
  auto plain = derive_keys("hunter22hunter", k);
  auto lead = derive_keys(" hunter22hunter", k);
  auto trail = derive_keys("hunter22hunter ", k);
  ASSERT_TRUE(plain && lead && trail);
  EXPECT_NE(plain->auth, lead->auth);
  EXPECT_NE(plain->auth, trail->auth);
  EXPECT_NE(plain->wrap, lead->wrap);
  // The two results must be independent, not one value in two notations; otherwise whoever is
  // given auth would also hold the wrapping key.
  EXPECT_NE(plain->auth,
            base64_encode(std::string_view(reinterpret_cast<const char*>(plain->wrap.data()), 32)));
}

// derive_keys does not apply the check_kdf bounds: a memory cost of 1 gets as far as the Argon2
// library. Code that takes parameters from a server therefore has to call check_kdf itself.
TEST_F(SyncCrypto, DeriveKeysFailureTexts) {
  auto alg = derive_keys("pw", {"scrypt", "AAECAwQFBgcICQoLDA0ODw==", 65536, 3, 1});
  ASSERT_FALSE(alg);
  EXPECT_EQ(alg.error(), "Unknown algorithm scrypt");
  auto salt = derive_keys("pw", {"argon2id", "AAECAwQFBgcICQoLDA0ODw", 65536, 3, 1});
  ASSERT_FALSE(salt);
  EXPECT_EQ(salt.error(), "Corrupted salt");
  // Parameters the library itself refuses come back with its own text.
  auto lib = derive_keys("pw", {"argon2id", "AAECAwQFBgcICQoLDA0ODw==", 1, 3, 1});
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error(), "Memory cost is too small");
  set_english(false);
  EXPECT_EQ(derive_keys("pw", {"Argon2id", "", 65536, 3, 1}).error(),
            "Неизвестный алгоритм Argon2id");
  EXPECT_EQ(derive_keys("pw", {"argon2id", "!", 65536, 3, 1}).error(), "Повреждённая соль");
}

// ---- Sealing

TEST_F(SyncCrypto, XChaCha20Poly1305KnownAnswer) {
  Key32 key = key_of(0x80);
  std::array<std::uint8_t, 24> nonce{};
  for (std::size_t i = 0; i < 24; ++i) nonce[i] = static_cast<std::uint8_t>(0x40 + i);
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen "
      "would be it.";
  const std::string ad = unhex("50515253c0c1c2c3c4c5c6c7");
  // The nonce is passed in so that the output is repeatable and can be compared with a fixed
  // answer. seal differs in using a new nonce on each call.
  std::string sealed = detail::seal_with_nonce(key, nonce, plain, ad);
  auto raw = base64_decode(sealed);
  ASSERT_TRUE(raw);
  // The sealed text is Base64 over the 24-byte nonce followed by the ciphertext and its 16-byte
  // tag. The nonce travels in the clear because opening needs it.
  EXPECT_EQ(hex(raw->substr(0, 24)), hex(nonce));
  EXPECT_EQ(hex(raw->substr(24)),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a8"
            "2f4eda7e39ae64c670"
            "8c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3ff"
            "f921f9664c97637da9"
            "768812f615c68b13b52ec0875924c1c7987947deafd8780acf49");
  auto opened = open_sealed(key, sealed, ad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
}

TEST_F(SyncCrypto, SealOpenRoundTripAndFreshNonces) {
  Key32 key = key_of(1);
  std::string empty = seal(key, "", "");
  // Sealing adds 24 bytes of nonce and 16 of tag, so an empty text still makes 40 bytes. Those
  // fill 14 Base64 groups, the last one padded, which is 56 characters.
  EXPECT_EQ(empty.size(), 56u);
  EXPECT_EQ(base64_decode(empty)->size(), 40u);
  EXPECT_EQ(open_sealed(key, empty, "").value(), "");

  std::string a = seal(key, "record body", "tasks/t1");
  std::string b = seal(key, "record body", "tasks/t1");
  EXPECT_NE(a, b);
  EXPECT_EQ(open_sealed(key, a, "tasks/t1").value(), "record body");
  EXPECT_EQ(open_sealed(key, b, "tasks/t1").value(), "record body");
  // The explicit length of 8 keeps the leading zero byte, which would otherwise end the string at
  // once. The associated data is a lone zero byte for the same reason: both must pass through by
  // length.
  std::string binary("\0\xff\x01 zero", 8);
  EXPECT_EQ(open_sealed(key, seal(key, binary, std::string("\0", 1)), std::string("\0", 1)).value(),
            binary);
}

// The pass batches records by their sealed size before sealing them.
TEST_F(SyncCrypto, SealedLengthIsWhatSealMakes) {
  Key32 key = key_of(2);
  // The length is four characters for every started group of three bytes in n + 40. It therefore
  // moves in steps: 0, 1 and 2 all give 56, while 3 gives 60; 47 gives 116 and 48 gives 120. The
  // values sit on both sides of such steps.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 47u, 48u, 49u, 200u, 4097u})
    EXPECT_EQ(sealed_length(n), seal(key, std::string(n, 'x'), "tasks/t1").size()) << n;
}

TEST_F(SyncCrypto, OpenRefusesTamperedNonceCiphertextTagKeyAndAssociatedData) {
  Key32 key = key_of(9);
  const std::string ad = "snippets/s0123";
  std::string sealed = seal(key, "some plaintext of a record", ad);
  std::string raw = *base64_decode(sealed);
  const std::string refused = "Could not decrypt: wrong key or corrupted data";
  // Flip one bit in every position: nonce (header), ciphertext and tag.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string t = raw;
    t[i] = static_cast<char>(t[i] ^ 0x01);
    // Encoding the altered bytes again keeps the text valid Base64, so the refusal has to come
    // from authentication and not from the decoder.
    auto r = open_sealed(key, base64_encode(t), ad);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_EQ(r.error(), refused);
  }
  // The 26-byte record seals to 66 bytes, so losing one still leaves more than the 40-byte
  // minimum. That is why the error is the decryption one and not "Corrupted data".
  auto truncated = open_sealed(key, base64_encode(raw.substr(0, raw.size() - 1)), ad);
  EXPECT_EQ(truncated.error(), refused);
  EXPECT_EQ(open_sealed(key_of(10), sealed, ad).error(), refused);
  // The associated data ties a sealed text to its place: under a neighbouring record's name it
  // does not open, even with the right key.
  EXPECT_EQ(open_sealed(key, sealed, "snippets/s0124").error(), refused);
  EXPECT_EQ(open_sealed(key, sealed, "").error(), refused);
  EXPECT_EQ(open_sealed(key, sealed, ad + " ").error(), refused);
  set_english(false);
  EXPECT_EQ(open_sealed(key, sealed, "x").error(),
            "Не удалось расшифровать: неверный ключ или данные повреждены");
}

TEST_F(SyncCrypto, OpenRefusesCorruptedTexts) {
  Key32 key = key_of(3);
  // Three bytes seal to 43, which leaves "==" at the end to strip. A two-byte text would seal to
  // 42 with no padding, and the unpadded case would then be the intact text; the ASSERT_NE below
  // guards against such a change.
  std::string sealed = seal(key, "abc", "");
  std::string unpadded = sealed;
  while (unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded, sealed);
  std::string broken_line = sealed.substr(0, 8) + "\n" + sealed.substr(8);
  // These fail before any decryption, either as bad Base64 or, for the 39 bytes, as one short of
  // nonce plus tag. They get their own text, so damaged form can be told from a wrong key.
  const std::string cases[] = {
      base64_encode(std::string(39, 'x')), unpadded, broken_line, "", "!!!!", sealed + " ",
  };
  for (const auto& c : cases) {
    auto r = open_sealed(key, c, "");
    ASSERT_FALSE(r) << c;
    EXPECT_EQ(r.error(), "Corrupted data") << c;
  }
  // Exactly 40 bytes is well-formed and goes on to authentication.
  EXPECT_EQ(open_sealed(key, base64_encode(std::string(40, 'x')), "").error(),
            "Could not decrypt: wrong key or corrupted data");
  set_english(false);
  EXPECT_EQ(open_sealed(key, "", "").error(), "Повреждённые данные");
}

TEST_F(SyncCrypto, VaultKeyWrapping) {
  Key32 wrap = key_of(50);
  Key32 vault = new_vault_key();
  EXPECT_NE(vault, new_vault_key());
  std::string sealed = wrap_vault_key(wrap, vault);
  // 24 + 32 + 16 makes 72 bytes, which is 24 full groups and so 96 characters without padding.
  EXPECT_EQ(sealed.size(), 96u);
  auto back = unwrap_vault_key(wrap, sealed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, vault);
  // The label is the associated data: a seal without it does not unwrap.
  std::string vault_bytes(reinterpret_cast<const char*>(vault.data()), 32);
  EXPECT_EQ(unwrap_vault_key(wrap, seal(wrap, vault_bytes, "")).error(),
            "Could not decrypt: wrong key or corrupted data");
  EXPECT_EQ(unwrap_vault_key(key_of(51), sealed).error(),
            "Could not decrypt: wrong key or corrupted data");
  // These seals are genuine and open under the right key and label; only the size of the content
  // is wrong. The length is thus judged after decryption and has its own error, while failures of
  // the opening step come through with their own texts.
  for (std::size_t n : {31u, 33u, 0u}) {
    std::string s = seal(wrap, std::string(n, 'k'), kVaultKeyLabel);
    EXPECT_TRUE(open_sealed(wrap, s, kVaultKeyLabel));
    EXPECT_EQ(unwrap_vault_key(wrap, s).error(), "Corrupted vault key") << n;
  }
  EXPECT_EQ(unwrap_vault_key(wrap, "short").error(), "Corrupted data");
  set_english(false);
  EXPECT_EQ(unwrap_vault_key(wrap, seal(wrap, "x", kVaultKeyLabel)).error(),
            "Повреждённый ключ хранилища");
}

TEST_F(SyncCrypto, LabelsHaveTheirFixedLengths) {
  EXPECT_EQ(kAuthLabel.size(), 11u);
  EXPECT_EQ(kWrapLabel.size(), 11u);
  // This label is the associated data of wrapped vault keys, so changing it would leave keys that
  // are already wrapped impossible to unwrap.
  EXPECT_EQ(kVaultKeyLabel.size(), 16u);
  EXPECT_NE(kAuthLabel, kWrapLabel);
}

TEST_F(SyncCrypto, VaultKeyFromStoredBase64) {
  Key32 k = key_of(7);
  std::string text = base64_encode(k.data(), 32);
  EXPECT_EQ(text.size(), 44u);
  ASSERT_TRUE(vault_key_from_base64(text));
  EXPECT_EQ(*vault_key_from_base64(text), k);
  // 31, 32 and 33 bytes all encode to 44 characters, so the length of the text cannot tell them
  // apart; the decoded size has to be checked.
  EXPECT_FALSE(vault_key_from_base64(base64_encode(std::string(31, 'a'))));
  EXPECT_FALSE(vault_key_from_base64(base64_encode(std::string(33, 'a'))));
  // Dropping the last character removes only the '=', so all the key bits are still there. It is
  // refused because stored keys go by the same strict Base64 rules.
  EXPECT_FALSE(vault_key_from_base64(text.substr(0, 43)));
}

}  // namespace
}  // namespace vantle::sync
