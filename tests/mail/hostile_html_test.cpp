// Messages built to stall or corrupt the text conversion.
#include <gtest/gtest.h>

#include <string>

#include "mail/body_text.h"
#include "mail/html_text.h"
#include "util/utf8.h"

using namespace vantle::mail;
using vantle::valid_utf8;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(HostileHtml, StrayEndTagsDoNotLetNestingPastTheLimit) {
  for (std::string pair : {"<div></span>", "<a></q>", "<b></i>"}) {
    std::string out = limit_html_nesting(repeat(pair, 2000) + "end");
    std::string open = pair.substr(0, pair.find('>'));
    EXPECT_LE(count(out, open + ">"), 256u) << pair;
    EXPECT_NE(out.find("end"), std::string::npos);
  }
}

TEST(HostileHtml, EndTagsThatCloseNothingAreLeftOut) {
  // Each would cost the parser a walk over all open elements: with the
  // nesting at its limit, 1 MB of them took seconds.
  std::string out = limit_html_nesting(repeat("<span>x</q>", 2000));
  EXPECT_EQ(count(out, "</q>"), 0u);
  EXPECT_EQ(count(out, "x"), 2000u);
  // "</p>" alone makes an (empty) paragraph, so it stays; matching end tags stay.
  EXPECT_EQ(limit_html_nesting("a</p>b<i>c</i></b>d"), "a</p>b<i>c</i>d");
  auto text = html_to_text(repeat("<span>x</q>", 100) + "<p>end</p>");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("end"), std::string::npos);
}

TEST(HostileHtml, EndTagsThatCloseElementsStillCount) {
  // Balanced siblings never approach the limit: nothing is left out.
  std::string html = repeat("<div><span>x</span></div>", 2000);
  EXPECT_EQ(limit_html_nesting(html), html);
  // An end tag closes the inner elements it encloses, as the parser does.
  std::string unclosed = repeat("<div><span>x</div>", 2000);
  EXPECT_EQ(limit_html_nesting(unclosed), unclosed);
  // Left-out start tags take their own end tags with them.
  std::string deep = repeat("<div>", 300) + "x" + repeat("</div>", 300) + "<p>after</p>";
  std::string out = limit_html_nesting(deep);
  EXPECT_EQ(count(out, "<div>"), 256u);
  EXPECT_EQ(count(out, "</div>"), 256u);
  EXPECT_NE(out.find("<p>after</p>"), std::string::npos);
}

TEST(HostileHtml, ReferencesBeyondUnicodeReadAsReplacementAndKeepTheRest) {
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"<p>a&#x80000000;b c</p>",
       "a\xEF\xBF\xBD"
       "b c"},
      {"<p>a&#4294967296;b</p>",
       "a\xEF\xBF\xBD"
       "b"},
      {"<p>a&#x110000;b</p>",
       "a\xEF\xBF\xBD"
       "b"},
      {"<p>x&#x41;y&#65;z</p>", "xAyAz"},
      {"<p>&#xZZ; &#;</p>", "&#xZZ; &#;"},
  };
  for (const Case& c : cases) {
    auto text = html_to_text(c.html);
    ASSERT_TRUE(text.has_value()) << c.html;
    EXPECT_EQ(*text, c.want) << c.html;
    EXPECT_TRUE(valid_utf8(*text)) << c.html;
  }
}

TEST(HostileHtml, ALinkOpenedInsideAnotherEndsIt) {
  EXPECT_EQ(prepare_mail_html("<a href=\"https://x.org\">one<a href=\"https://y.org\">two</a>"),
            "<span>one (x.org)<span>two</span> (y.org)");
  // Deeply "nested" links come out once each, in order.
  std::string many = repeat("<a href=\"https://h.example\">t", 500) + repeat("</a>", 500);
  std::string out = prepare_mail_html(many);
  EXPECT_EQ(count(out, "(h.example)"), 500u);
}
