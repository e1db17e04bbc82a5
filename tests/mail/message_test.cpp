/*
 * Runs raw mail messages through message_body_text and checks the MailMessage that comes back:
 * sender, recipients, date, subject, readable text and attachment names. The raw bytes come from
 * fixture files, or are built inside a test when a length limit or a broken byte matters. The
 * fixture table compares complete results as JSON, while the tests after it look mainly at the
 * text. Header decoding and the JSON form also have tests of their own. No server or shared state
 * is involved, so the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mail/body_text.h"
#include "mail/mime.h"

using namespace vantle::mail;

namespace {

// Binary mode keeps CRLF line ends and 8-bit bytes as they are in the file. A missing file reads
// as an empty string, which is reported by name while the test runs on.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(MAIL_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

// `want` is filled by position: uid, from, fromEmail, replyTo, to, cc, date, subject, text,
// attachments.
struct FixtureCase {
  const char* file;
  MailMessage want;
};

// Passed as the INTERNALDATE. A case that expects this number as its date shows the fallback; the
// others expect the time from their Date header.
constexpr std::int64_t kInternal = 1781000000000;

}  // namespace

TEST(MessageBodyText, Fixtures) {
  const std::vector<FixtureCase> cases = {
      {"plain.eml",
       {1,
        "Alice Example",
        "alice@example.com",
        "alice@example.com",
        "Bob <bob@example.org>",
        "",
        1797325200000,
        "Plain hello",
        "Hello Bob,\n\nthe build is green again — thanks.\n\n\n\nAlice",
        {}}},
      {"qp.eml",
       {1,
        "Анна",
        "anna@example.ru",
        "anna@example.ru",
        "team@example.ru",
        "",
        1797399000000,
        "Отчёт готов",
        "Привет! This line is long enough that it was soft-broken by the encoder, and café keeps "
        "its accent.\n"
        "A literal equals sign: 2 = 2.",
        {}}},
      {"base64-multipart.eml",
       {1,
        "reports@example.com",
        "reports@example.com",
        "reports@example.com",
        "Bob <bob@example.org>",
        "",
        1797238800000,
        "Monthly report",
        "Report attached.\nNumbers are in the PDF.",
        {"отчёт.pdf", "chart.png"}}},
      {"latin1.eml",
       {1,
        "André",
        "andre@example.fr",
        "andre@example.fr",
        "Zöe <zoe@example.de>",
        "",
        1796922000000,
        "Café crème and more",
        "Café crème, naïve façade.",
        {}}},
      {"koi8.eml",
       {1,
        "sender@example.ru",
        "sender@example.ru",
        "sender@example.ru",
        "",
        "",
        kInternal,
        "koi8",
        "Привет, мир",
        {}}},
      // Groups: the sender is the first address of a group; a blank name shows the address;
      // the last Subject wins; a Date at the epoch falls back to INTERNALDATE.
      {"addresses.eml",
       {1,
        "first@example.com",
        "first@example.com",
        "first@example.com",
        "Ann <ann@example.com>, blank@example.com, Борис <boris@example.ru>",
        "Eve <eve@example.com>, frank@example.com, Gina <gina@example.com>",
        kInternal,
        "second subject",
        "Body.",
        {}}},
      {"rfc2047-edge.eml",
       {1,
        "José Smith",
        "jose@example.com",
        "help@example.com",
        "",
        "",
        kInternal,
        "Привет мир =?x-unknown?Q?abc?= plain tail",
        "edge",
        {}}},
      {"alternative-plain-wins.eml",
       {1,
        "Dave",
        "dave@example.net",
        "dave@example.net",
        "bob@example.org",
        "",
        kInternal,
        "Both parts",
        "PLAIN VERSION. This plain part is long enough to be used as it is: it carries the whole "
        "message in readable "
        "form, with all the details the reader needs, so there is no reason to look at the HTML "
        "version even though "
        "that one is far longer because of its markup and extra text. It goes on for a while to "
        "pass three hundred "
        "characters in total.",
        {}}},
  };
  for (const FixtureCase& c : cases) {
    MailMessage got = message_body_text(1, fixture(c.file), kInternal);
    // Comparing indented JSON covers all ten fields at once, and a mismatch shows as a differing
    // line that carries the field's key.
    EXPECT_EQ(message_to_json(got).dump(2), message_to_json(c.want).dump(2)) << c.file;
  }
}

TEST(MessageBodyText, HtmlOnlyMessage) {
  MailMessage m = message_body_text(9, fixture("html-only.eml"), 0);
  // The whole string is compared, so the blank lines between blocks, the two-space indent of the
  // nested item and the list numbering are pinned as well.
  EXPECT_EQ(m.text,
            "Deals of the week\n\n"
            "Hello Bob,\nhere is what is new.\n\n"
            "\u2022 First item\n\u2022 Second item\n  \u2022 Nested item\n\n"
            "1. Step one\n2. Step two\n\n"
            "Read our blog (blog.example), visit shop.example, write to us or .\n\n"
            "Price 10 EUR\nTax 2 EUR\n\n"
            "Shown on the desktop\n\n"
            "Thanks,\nThe Shop");
}

TEST(MessageBodyText, HtmlChosenOverAShortPlainStub) {
  MailMessage m = message_body_text(1, fixture("alternative-html-wins.eml"), 0);
  EXPECT_TRUE(m.text.starts_with("Newsletter\n\nThis is the real content")) << m.text;
}

namespace {

// Both strings go in as they are: neither may contain a line starting with --b, and markup inside
// `html` would be parsed. The CRLF before a boundary belongs to the boundary, not to the part.
std::string alternative(const std::string& plain, const std::string& html) {
  return "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
         plain + "\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + html +
         "</p>\r\n--b--\r\n";
}

}  // namespace

// HTML wins when the plain text is shorter than 300 characters and the HTML text is more than
// three times as long. With 120 plain, 360 HTML is exactly three times and loses, 361 wins; 299
// against 900 (over 897) wins, while 300 keeps the plain part even against 5000.
TEST(MessageBodyText, CandidateChoiceThresholds) {
  struct Choice {
    std::size_t plain, html;
    char want;  // 'p' or 'h'
  } cases[] = {{120, 500, 'h'}, {120, 300, 'p'}, {120, 360, 'p'},
               {120, 361, 'h'}, {299, 900, 'h'}, {300, 5000, 'p'}};
  for (const Choice& c : cases) {
    // One unbroken run of a single letter passes through text extraction with its length
    // unchanged, and the letter tells which part was chosen.
    std::string plain(c.plain, 'p'), html(c.html, 'h');
    MailMessage m = message_body_text(1, alternative(plain, html), 0);
    EXPECT_EQ(m.text, c.want == 'p' ? plain : html) << c.plain << " / " << c.html;
  }
  // A blank plain part does not count as a candidate.
  EXPECT_EQ(message_body_text(1, alternative(" \r\n\t", "short"), 0).text, "short");
}

TEST(MessageBodyText, LongBodyIsCut) {
  std::string body;
  // Each line becomes 100 characters once CRLF turns into a newline, so the body has 150000 and is
  // well over the limit.
  for (int line = 0; line < 1500; ++line) body += std::string(99, 'x') + "\r\n";
  std::string raw = "From: a@example.com\r\nContent-Type: text/plain\r\n\r\n" + body;
  MailMessage m = message_body_text(1, raw, 0);
  EXPECT_TRUE(m.text.ends_with("\n\u2026"));
  // 100000 characters are kept; the added newline takes one byte and the ellipsis three in UTF-8.
  EXPECT_EQ(m.text.size(), 100000u + 4);
}

TEST(MessageBodyText, InvalidUtf8IsReplaced) {
  std::string raw =
      "From: a@example.com\r\nSubject: bad \xff byte\r\nContent-Type: text/plain; "
      "charset=utf-8\r\n\r\nok \xc3\x28 end\r\n";
  // \xc3 opens a two-byte sequence, but \x28 is a plain parenthesis and cannot continue it. Just
  // the first byte is replaced, and the parenthesis survives.
  MailMessage m = message_body_text(1, raw, 0);
  EXPECT_EQ(m.text, "ok \uFFFD( end");
  EXPECT_EQ(m.subject.find('\xff'), std::string::npos);
}

TEST(MessageBodyText, NoUsablePartGivesEmptyText) {
  std::string raw =
      "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=z\r\n\r\n--z\r\n"
      "Content-Type: image/gif; name=\"a.gif\"\r\nContent-Transfer-Encoding: "
      "base64\r\n\r\nR0lGODlh\r\n--z--\r\n";
  MailMessage m = message_body_text(4, raw, 0);
  EXPECT_EQ(m.text, "");
  // The image has no Content-Disposition; its name parameter is enough to list it as an
  // attachment.
  EXPECT_EQ(m.attachments, std::vector<std::string>{"a.gif"});
}

TEST(MessageToJson, KeyOrder) {
  MailMessage m{5, "A", "a@x", "r@x", "t", "c", 7, "s", "body", {"f.pdf"}};
  // Compared as a string, because the order of the keys is what is being tested.
  EXPECT_EQ(
      message_to_json(m).dump(),
      R"({"uid":5,"from":"A","fromEmail":"a@x","replyTo":"r@x","to":"t","cc":"c","date":7,"subject":"s",)"
      R"("text":"body","attachments":["f.pdf"]})");
}

// No header gives an empty string, the space between two adjacent encoded words is dropped, and a
// word without its closing ?= stays as written.
TEST(DecodeHeaderText, Table) {
  struct C {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {
      {std::nullopt, ""},
      {"plain", "plain"},
      {"=?ISO-8859-1?Q?Caf=E9?=", "Café"},
      {"=?utf-8?B?0J/RgNC40LLQtdGC?=", "Привет"},
      {"=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
      {"raw UTF-8 ✓", "raw UTF-8 ✓"},
      {"=?utf-8?B?broken", "=?utf-8?B?broken"},
  };
  for (const C& c : cases) EXPECT_EQ(decode_header_text(c.in), c.out) << c.in.value_or("(none)");
}

TEST(MessageBodyText, HtmlCharsetFromMetaTag) {
  for (const char* meta :
       {"<meta charset=\"windows-1251\">",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"}) {
    // The Content-Type header names no charset, so the meta tag is the sole hint that these six
    // bytes are windows-1251 letters.
    std::string raw =
        std::string("From: a@example.ru\r\nContent-Type: text/html\r\n\r\n<html><head>") + meta +
        "</head><body><p>\xcf\xf0\xe8\xe2\xe5\xf2</p></body></html>";
    EXPECT_EQ(message_body_text(1, raw, 0).text, "Привет") << meta;
  }
}
