// Charset labels as the Encoding Standard reads them, for bodies and for
// encoded words in headers.
#include "mail/charset.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/body_text.h"
#include "mail/mime.h"
#include "mail/text.h"

using namespace vantle::mail;

namespace {

// One row: bytes is the encoded input, label the charset name as a mail would give it, text the
// expected UTF-8. The label and both texts are std::string rather than const char* so that a row
// can hold NUL bytes, as the utf-16 row does with its explicit length of 4.
struct CharsetCase {
  const char* what;
  std::string label;
  std::string bytes;
  std::string text;
};

}  // namespace

// Each row pins one rule of the label lookup or of a byte table, and the last three show the order
// of choice: a byte order mark beats the label, and an unknown or empty label falls back to UTF-8.
TEST(Charset, BodyLabelsAndBytes) {
  // Some byte strings are split into two literals because a hex escape takes in every hex digit
  // that follows. Written in one piece, "\x80" and "20" would become a single escape that is too
  // large for a char, and the "a" after "\xff" would be swallowed the same way.
  const CharsetCase cases[] = {
      {"iso-8859-1 means windows-1252", "iso-8859-1",
       "It\x92s \x80"
       "20 \x96 \x93quoted\x94",
       "It\u2019s \u20ac20 \u2013 \u201cquoted\u201d"},
      {"label trimmed, case ignored", "  Latin1 ", "caf\xe9 \x85", "caf\u00e9 \u2026"},
      {"us-ascii with 8-bit bytes", "us-ascii", "na\xefve", "na\u00efve"},
      {"holes of windows-1252 are C1 controls", "windows-1252", "a\x81z", "a\u0081z"},
      {"x-mac-cyrillic", "x-mac-cyrillic", "\x8f\xf0\xe8\xe2\xe5\xf2 \xff",
       "\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac"},
      {"koi8-r", "koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"koi8-u has the Belarusian letters", "koi8-u", "\xae\xbe", "\u045e\u040e"},
      {"cp1251", "cp1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"iso-8859-10", "latin6", "\xa1\xbd\xff", "\u0104\u2015\u0138"},
      {"iso-8859-14 keeps the C1 controls", "iso-8859-14", "\xa1\xd0\x85", "\u1e02\u0174\u0085"},
      {"iso-8859-16", "iso-8859-16", "\xa4\xaa\xfe", "\u20ac\u0218\u021b"},
      {"iso-8859-7 with the euro", "iso-8859-7", "\xa1\xa4\xaa", "\u2018\u20ac\u037a"},
      {"iso-8859-8 direction marks", "iso-8859-8", "\xaf\xfd", "\u00af\u200e"},
      {"macintosh omega", "mac", "\xbd\x80", "\u03a9\u00c4"},
      {"iso-8859-9 means windows-1254", "iso-8859-9", "\x80 \xfd", "\u20ac \u0131"},
      {"tis-620 means windows-874", "tis-620", "\x80", "\u20ac"},
      {"utf-16 means little endian", "utf-16", std::string("h\0i\0", 4), "hi"},
      {"replacement labels give one U+FFFD", "iso-2022-kr", "abc", "\ufffd"},
      {"gbk", "gb2312", "\xc4\xe3\xba\xc3", "\u4f60\u597d"},
      {"shift_jis refused byte goes on", "shift_jis",
       "\x82\xa0\xff"
       "a",
       "\u3042\ufffda"},
      {"unknown label reads UTF-8", "x-unknown", "caf\xc3\xa9 \xff", "caf\u00e9 \ufffd"},
      {"no label reads UTF-8", "", "\xd0\x9f", "\u041f"},
      {"byte order mark wins", "iso-8859-1", "\xef\xbb\xbf\xd0\x9f", "\u041f"},
  };
  // The bytes come first and the label second; both are strings, so swapping them would still
  // compile. EXPECT lets the remaining rows run after a failure, and the row's description says
  // which one failed.
  for (const CharsetCase& c : cases) EXPECT_EQ(charset_to_utf8(c.bytes, c.label), c.text) << c.what;
}

// The lookup ignores case and gives one canonical name for many labels, so "ISO-8859-1" and
// "ascii" both end at windows-1252. A label without an encoding gives no value instead of a
// default.
TEST(Charset, LabelTable) {
  EXPECT_EQ(encoding_for_label("ISO-8859-1"), "windows-1252");
  EXPECT_EQ(encoding_for_label("ascii"), "windows-1252");
  EXPECT_EQ(encoding_for_label("x-mac-ukrainian"), "x-mac-cyrillic");
  EXPECT_EQ(encoding_for_label("ks_c_5601-1987"), "EUC-KR");
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
  EXPECT_EQ(encoding_for_label("x-unknown"), std::nullopt);
  // For this same label charset_to_utf8 falls back to UTF-8, while decode_labelled gives no value,
  // so its caller can tell an unknown label from decoded text.
  EXPECT_EQ(decode_labelled("x", "x-unknown"), std::nullopt);
}

// A word that cannot be decoded stays exactly as written, along with the blanks around it, while
// blanks between two decoded words disappear. In the row with the split character, one word
// carries D0 and the next 9F; neither is valid UTF-8 alone, so the bytes must be joined before
// decoding to give U+041F.
TEST(EncodedWords, HeaderText) {
  struct H {
    const char* what;
    std::string raw;
    std::string text;
  };
  const H cases[] = {
      {"latin1 Q word is windows-1252", "=?iso-8859-1?Q?It=92s_=80_5?=", "It\u2019s \u20ac 5"},
      {"unknown charset shows the word", "=?x-unknown?Q?Caf=E9?= ok", "=?x-unknown?Q?Caf=E9?= ok"},
      {"unknown charset keeps the rest", "Hi =?x-unknown?B?AAAA?= there",
       "Hi =?x-unknown?B?AAAA?= there"},
      {"blanks kept beside a word shown as written",
       "=?utf-8?Q?a?= =?x-unknown?Q?b?= =?utf-8?Q?c?=", "a =?x-unknown?Q?b?= c"},
      {"decoded NUL does not cut the header", "Hi =?utf-8?B?AAAA?= there",
       "Hi \ufffd\ufffd\ufffd there"},
      {"blank between words dropped",
       "=?utf-8?B?0J/RgNC4?= =?utf-8?B?0LLQtdGC?=", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"character split over two words", "=?utf-8?Q?=D0?=\r\n =?utf-8?Q?=9F?=", "\u041f"},
      {"koi8-r B word", "=?KOI8-R?B?8NLJ18XU?= !", "\u041f\u0440\u0438\u0432\u0435\u0442 !"},
      {"us-ascii word with 8-bit byte", "=?us-ascii?Q?caf=E9?=", "caf\u00e9"},
      {"language suffix", "=?ISO-8859-1*en?Q?caf=E9?=", "caf\u00e9"},
      {"broken base64 shown as written", "a =?utf-8?B?@@@?= b", "a =?utf-8?B?@@@?= b"},
      {"stray equals sign in Q", "=?utf-8?Q?a=zz?=", "a=zz"},
      {"text beside words is UTF-8", "Re: =?utf-8?Q?=D0=9F?= caf\xc3\xa9", "Re: \u041f caf\u00e9"},
      {"not a word", "=?utf-8?Q?open", "=?utf-8?Q?open"},
  };
  for (const H& c : cases) EXPECT_EQ(decode_header_text(c.raw), c.text) << c.what;
  // A header that is absent reads as empty text, not as an error.
  EXPECT_EQ(decode_header_text(std::nullopt), "");
}

// Runs a whole message through the parser to show that header words and body agree on a label:
// byte 0x92 under iso-8859-1 becomes U+2019 in the subject and in the text alike.
TEST(EncodedWords, MessageHeadersAndBodyShareTheTable) {
  std::string raw =
      "From: =?iso-8859-1?Q?Ren=E9_=93R=94?= <rene@example.com>\r\n"
      "To: =?x-unknown?Q?Caf=E9?= <cafe@example.com>, \"Doe, J\" <j@example.com>\r\n"
      "Subject: =?iso-8859-1?Q?It=92s_=80_5?=\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n"
      "It\x92s \x80"
      "20 \x96 \x93quoted\x94\r\n";
  MailMessage m = message_body_text(7, raw, 0);
  EXPECT_EQ(m.from, "Ren\u00e9 \u201cR\u201d");
  EXPECT_EQ(m.from_email, "rene@example.com");
  // The comma inside the quoted name must not split the recipient in two. The quotes themselves
  // are dropped from the shown text.
  EXPECT_EQ(m.to, "=?x-unknown?Q?Caf=E9?= <cafe@example.com>, Doe, J <j@example.com>");
  EXPECT_EQ(m.subject, "It\u2019s \u20ac 5");
  // The line break that ends the raw body is not part of the text.
  EXPECT_EQ(m.text, "It\u2019s \u20ac20 \u2013 \u201cquoted\u201d");
}
