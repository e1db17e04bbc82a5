// Signatures made by the real minisign program, read and verified by ours.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "signing.h"
#include "support/temp_dir.h"

namespace vantle::update {
namespace {

using test::read_file;
using test::write_file;

// Fixture with two independent key pairs, so a test can offer a valid key that did not make the
// signature. `dir` is declared first because both signers create their folders inside it while the
// members are being initialised.
class Minisign : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::Signer signer{dir / "keys"};
  test::Signer other{dir / "other"};

  // Two layers come off here: pubkey() is Base64 of the whole key file, and the file text inside
  // it has its own Base64 line, which parse_public_key reads.
  MinisignKey key(const test::Signer& s) { return *parse_public_key(*base64_decode(s.pubkey())); }
  MinisignSignature sig(const std::string& b64) {
    auto text = base64_decode(b64);
    EXPECT_TRUE(text);
    auto s = parse_signature(*text);
    EXPECT_TRUE(s) << s.error();
    return *s;
  }
};

TEST_F(Minisign, PrehashedAndLegacyVerify) {
  std::string data(200'000, '\0');
  // 31 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 38, 69 and so
  // on.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31 + 7);
  write_file(dir / "blob", data);
  for (bool legacy : {false, true}) {
    auto s = sig(signer.signature(dir / "blob", "file:blob\tversion:1.0.0", legacy));
    EXPECT_EQ(s.prehashed, !legacy);
    EXPECT_EQ(s.trusted_comment, "file:blob\tversion:1.0.0");
    EXPECT_TRUE(verify(key(signer), s, data)) << (legacy ? "Ed" : "ED");
  }
}

TEST_F(Minisign, RefusesChangedDataCommentOrKey) {
  std::string data = "installer bytes";
  write_file(dir / "blob", data);
  for (bool legacy : {false, true}) {
    auto good = sig(signer.signature(dir / "blob", "file:blob", legacy));
    std::string flipped = data;
    // Flips one bit, turning the 't' of "installer" into 'u'. The length stays the same, so only
    // the content can give the change away.
    flipped[3] ^= 0x01;
    EXPECT_EQ(verify(key(signer), good, flipped).error(), "Signature verification failed");

    // The data is untouched here, so its own signature still holds; the error has to come from the
    // second signature, which covers the trusted comment.
    auto comment = good;
    comment.trusted_comment = "file:other";
    EXPECT_EQ(verify(key(signer), comment, data).error(),
              "The trusted comment does not match its signature");

    EXPECT_EQ(verify(key(other), good, data).error(), "The signature was made with another key");
    // The same key id but another key: the signature itself fails.
    auto impostor = key(other);
    // With the ids equal, the check that gave the "another key" message above is passed and the
    // public key itself has to reject the signature.
    impostor.key_id = key(signer).key_id;
    EXPECT_FALSE(verify(impostor, good, data));
  }
}

TEST_F(Minisign, ParsingFailures) {
  write_file(dir / "blob", "x");
  std::string text = *base64_decode(signer.signature(dir / "blob", "c"));
  // CRLF line ends are read too.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(parse_signature(crlf));

  // Splits the signature file into its four lines: untrusted comment, signature, trusted comment,
  // and the signature over that comment. Only text ended by a newline counts as a line.
  auto lines = [&] {
    std::vector<std::string> out;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos)
      out.push_back(text.substr(start, nl - start)), start = nl + 1;
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> v) {
    std::string s;
    for (auto& l : v) s += l + "\n";
    return s;
  };
  // Works on a copy of `lines`, so each case below has exactly one bad line and the other three
  // stay valid.
  auto mutate = [&](std::size_t i, std::string line) {
    auto v = lines;
    v[i] = std::move(line);
    return join(v);
  };
  EXPECT_FALSE(parse_signature(join({lines[0], lines[1], lines[2]})));
  EXPECT_FALSE(parse_signature(mutate(0, "comment: x")));
  // Valid Base64, but it decodes to just three bytes, far too short for an algorithm, key id and
  // signature.
  EXPECT_FALSE(parse_signature(mutate(1, "AAAA")));
  EXPECT_FALSE(parse_signature(mutate(2, "comment: x")));
  EXPECT_FALSE(parse_signature(mutate(3, "!!!")));
  // An unknown algorithm in the signature line.
  std::string raw = *base64_decode(lines[1]);
  // The decoded line begins with the two algorithm letters, so "ED" becomes "EX" while the length
  // and the rest stay right.
  raw[1] = 'X';
  EXPECT_EQ(parse_signature(mutate(1, base64_encode(raw))).error(),
            "Unsupported signature algorithm");

  std::string pub = *base64_decode(signer.pubkey());
  EXPECT_TRUE(parse_public_key(pub));
  EXPECT_FALSE(parse_public_key(pub.substr(pub.find('\n') + 1)));  // key line only
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nAAAA\n"));
  EXPECT_FALSE(base64_decode("not base64!"));
  // Without the space this would decode to "ABCD", so the space alone is the reason for the
  // refusal.
  EXPECT_FALSE(base64_decode("QUJD RA=="));
  EXPECT_EQ(*base64_decode("QUJD"), "ABC");
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_utf8("plain ascii"));
  EXPECT_TRUE(is_utf8("нет файла .sig"));
  EXPECT_TRUE(is_utf8("\xF0\x9F\x98\x80"));
  // In order: a byte that UTF-8 never uses, an overlong '/', an overlong zero, the surrogate
  // U+D800, U+110000 just past the last code point, and a lead byte with nothing after it.
  for (const char* bad :
       {"\xFF", "\xC0\xAF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3"})
    EXPECT_FALSE(is_utf8(bad));
}

}  // namespace
}  // namespace vantle::update
