/*
 * Checks how mail content becomes readable text: cleaning plain text, preparing HTML, converting
 * it, fixing converted lines and cutting long bodies. The smaller steps are run through tables of
 * input and expected output. The last test passes whole raw messages to message_body_text and
 * compares the result with cleaning and cutting done one after the other.
 */
#include "mail/body_text.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/html_text.h"

using namespace vantle::mail;

namespace {

// The name is printed when a row fails, and the loops carry on after a failure, so one run shows
// every bad row.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

}  // namespace

TEST(CleanMessageText, Table) {
  const Case cases[] = {
      {"carriage returns and kept empty lines", "one\r\n\r\n\r\n\r\ntwo\r\n\r\n\r\n",
       "one\n\n\n\ntwo"},
      {"lone carriage returns", "a\rb\r\nc", "a\nb\nc"},
      {"separator between text lines", "above\n-----\nbelow", "above\n\nbelow"},
      {"separator after an empty line", "above\n\n-----\nbelow", "above\n\nbelow"},
      {"separator as first line", "=====\ntext", "text"},
      {"two hyphens stay", "a\n--\nb", "a\n--\nb"},
      {"spaced hyphens are a separator", "a\n- - - -\nb", "a\n\nb"},
      {"hyphens around a letter are text", "a\n--x--\nb", "a\n--x--\nb"},
      {"box drawing separator", "a\n━━━━━━\nb", "a\n\nb"},
      {"indent capped at 8", "            deep", "        deep"},
      {"two tabs give two spaces", "\t\tx", "  x"},
      {"blank runs collapse", "three   spaces\u00a0\u2003here", "three spaces here"},
      {"zero-width space removed", "zero\u200bwidth", "zerowidth"},
      {"soft hyphen and BOM removed", "\ufeffsoft\u00adhyphen", "softhyphen"},
      {"format character inside a blank run", "a \u200b b", "a b"},
      {"trailing blanks removed", "end   \t", "end"},
      {"controls dropped, tab kept as blank", "a\x01\x7f\tb", "a b"},
      {"leading empty lines stay", "\n\nx", "\n\nx"},
      {"only blank", "  \n\t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_message_text(c.in), c.out) << c.name;
}

// One to six number signs followed by a space are a heading mark and are dropped, while seven are
// text. An asterisk becomes a bullet only before a space, so "*bold*" stays. The indent is kept in
// both cases.
TEST(FixConvertedLine, Table) {
  const Case cases[] = {
      {"heading marks dropped", "## Title", "Title"},
      {"six marks", "###### Deep", "Deep"},
      {"seven marks stay", "####### x", "####### x"},
      {"heading keeps lead", "  # T", "  T"},
      {"bullet", "* item", "\u2022 item"},
      {"indented bullet", "    * sub", "    \u2022 sub"},
      {"number sign glued to a word", "#hashtag", "#hashtag"},
      {"asterisk without space", "*bold*", "*bold*"},
      {"plain line", "text", "text"},
  };
  for (const Case& c : cases) EXPECT_EQ(fix_converted_line(c.in), c.out) << c.name;
}

TEST(PrepareMailHtml, Table) {
  const Case cases[] = {
      {"comment removed", "a<!-- hidden -->b", "ab"},
      {"unterminated comment removes the rest", "keep<!-- and <b>all</b> of this", "keep"},
      {"simple table flattened", "<table><tbody><tr><td>a</td><td>b</td></tr></tbody></table>",
       "<div><div><span>a</span> <span>b</span> </div></div>"},
      {"outer table kept, inner flattened",
       "<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table>",
       "<table><tr><td><div><div><span>in</span> </div></div></td></tr></table>"},
      {"unclosed table kept", "<table><tr><td>x", "<table><tr><td>x"},
      {"link text without host gets the host",
       "<a href=\"https://www.example.com/x\">click here</a>",
       "<span>click here</span> (example.com)"},
      {"link text naming the host", "<a href='https://docs.example.com'>Docs.Example.com</a>",
       "<span>Docs.Example.com</span>"},
      {"image-only link", "<a href=\"https://example.com\"><img src=\"i.png\"></a>",
       "<span><img src=\"i.png\"></span>"},
      {"mailto link", "<a href=\"mailto:x@example.com\">write</a>", "<span>write</span>"},
      {"host without a dot", "<a href=\"http://intranet/x\">portal</a>", "<span>portal</span>"},
      {"upper-case scheme is no web link", "<a href=\"HTTPS://example.com\">x</a>",
       "<span>x</span>"},
      {"unquoted href and port", "<A HREF=http://Shop.Example.org:8080/p>buy</A>",
       "<span>buy</span> (shop.example.org)"},
      {"nbsp in link text", "<a href=\"https://a.example\">go&nbsp;now</a>",
       "<span>go&nbsp;now</span> (a.example)"},
      {"quoted > inside an attribute", "<td title=\"a>b\">x</td>", "<td title=\"a>b\">x</td>"},
      {"data-href does not count", "<a data-href=\"https://x.example\">t</a>", "<span>t</span>"},
      {"closing link without opening", "x</a>y", "x</span>y"},
      {"abbr is no link", "<abbr>k</abbr>", "<abbr>k</abbr>"},
  };
  for (const Case& c : cases) EXPECT_EQ(prepare_mail_html(c.in), c.out) << c.name;
}

// The same document is converted twice. With its CSS applied, the class rule and the inline style
// each hide a part; pre keeps its spaces and the list counts from its start value of 3.
TEST(HtmlToText, StructureAndHiddenContent) {
  std::string html =
      "<html><head><style>.pre{display:none}</style><title>t</title></head><body>"
      "<div class=\"pre\">preheader</div><h2>Head</h2><p>One<br>Two</p>"
      "<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul><ol start=\"3\"><li>x</li></ol>"
      "<p style=\"visibility: hidden\">gone</p><pre>  keep   "
      "spaces\nline</pre><script>no()</script></body></html>";
  auto text = html_to_text(html);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "## Head\n\nOne\nTwo\n\n* a\n* b\n  * c\n\n3. x\n\n  keep   spaces\nline");
  // Without the document's CSS the hidden parts show.
  auto raw = html_to_text(html, {10000, false});
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->find("preheader"), std::string::npos);
  EXPECT_NE(raw->find("gone"), std::string::npos);
}

TEST(HtmlToText, WrapsAtWidth) {
  // "aaa bbb" takes 7 of the 8 columns, and adding " ccc" would make 11, so the line breaks there.
  auto text = html_to_text("<p>aaa bbb ccc ddd</p>", {8, true});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "aaa bbb\nccc ddd");
}

// The spans are never closed, so the tree is 20,000 levels deep; a walk that used a stack frame or
// more for each level could run out of stack.
TEST(HtmlToText, DeepNestingDoesNotExhaustTheStack) {
  std::string html;
  for (int i = 0; i < 20000; ++i) html += "<span>";
  html += "deep";
  auto text = html_to_text(html);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "deep");
}

// One-byte and two-byte letters alternate, so a limit counted in bytes would give another size.
// The expected size is 50,000 + 100,000 + 4 = 150,004 bytes, the last four being the line break
// and the three-byte ellipsis.
TEST(CutBodyText, LongBodyEndsWithEllipsis) {
  std::string body;
  for (int i = 0; i < 150000; ++i) body += (i % 2 ? "ж" : "a");
  std::string cut = cut_body_text(body);
  EXPECT_EQ(cut.size(), 50000u * 1 + 50000u * 2 + 4);  // 100,000 code points, "\n" and "…"
  EXPECT_TRUE(cut.ends_with("\n\u2026"));
  // A body of exactly the limit is not cut and gets no ellipsis.
  std::string exact(kBodyTextLimit, 'x');
  EXPECT_EQ(cut_body_text(exact), exact);
}

// A long body is cleaned only as far as the reader shows it; what it shows is
// the same as cleaning all of it and cutting afterwards, wherever the limit
// falls (inside a line, in trailing blanks, in a separator, among empty lines).
TEST(MessageBodyText, LongBodiesCutAsIfCleanedWhole) {
  const std::size_t n = kBodyTextLimit;
  auto repeat = [](std::string_view unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  // The lengths are set around the limit. With n at 100,000, the "ab" lines fill 33,332 * 3 =
  // 99,996 characters, so the run of empty lines starts just before the limit and ends after it.
  // The rows with n - 2 letters do the same with white space.
  const std::pair<const char*, std::string> cases[] = {
      {"one long line", repeat("word ", n)},
      {"long line of Cyrillic with blank runs", repeat("слово \u00a0\t ", n / 2)},
      {"line ends in white space just past the limit",
       repeat("x", n - 2) + repeat("\u2028", n) + "\nnext"},
      {"line ends in white space, nothing after", repeat("x", n - 2) + repeat("\u2028", 10)},
      {"long separator, then text", repeat("-", 2 * n) + "\ntext\n" + repeat("y", 10)},
      {"separator grows into text", repeat("=", 2 * n) + "x"},
      {"empty lines around the limit", repeat("ab\n", n / 3 - 1) + repeat("\n", 50) + "end"},
      {"many short lines", repeat("line\r\n\r\n", n)},
      {"exactly at the limit", repeat("z", n)},
      {"one past the limit", repeat("z", n + 1)},
      {"indent and invisibles", repeat("    \u200bx\u00ad ", n)},
  };
  for (const auto& [name, body] : cases) {
    std::string raw =
        "From: a@example.com\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    // The expected text comes from cleaning the whole body and then cutting it, so a change to the
    // cleaning rules needs no new values here, but the shortcut must follow it.
    EXPECT_EQ(message_body_text(1, raw, 0).text, cut_body_text(clean_message_text(body))) << name;
  }
}
