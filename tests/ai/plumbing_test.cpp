// The shared AI plumbing: API addresses, HTTP error texts and the
// tools-rejected marker, cutting texts by characters.
#include <gtest/gtest.h>

#include "ai/http.h"
#include "support/english.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::ai;

using test::English;

// Each address must come back either in one normal form or with the single refusal text. Outer
// blanks, the default port 443 and closing slashes go, scheme and host become lower case, and dot
// segments are resolved, so /a/./b/../v1 gives /a/v1. A "?" or "#" is refused even with nothing
// after it, as are a user name, an empty host and a missing scheme.
TEST(AiPlumbing, ApiBaseAddresses) {
  English en;
  struct Case {
    std::string in;
    std::string out;  // "" = refused
  } cases[] = {
      {"https://api.example.com/v1/", "https://api.example.com/v1"},
      {"  HTTPS://API.Example.COM:443/v1//  ", "https://api.example.com/v1"},
      {"http://localhost:11434/v1", "http://localhost:11434/v1"},
      {"https://host.example/a/./b/../v1", "https://host.example/a/v1"},
      {"https://host.example", "https://host.example"},
      {"https://host.example/", "https://host.example"},
      {"https://host.example/v1?x=1", ""},
      {"https://host.example/v1?", ""},
      {"https://host.example/v1#", ""},
      {"ftp://host.example/v1", ""},
      {"https://user@host.example/v1", ""},
      {"https:///v1", ""},
      {"https://host example/v1", ""},
      {"host.example/v1", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_api_base_url(c.in);
    if (c.out.empty()) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), "Invalid API address");
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
  // The switch comes after the table because the message is chosen by the language in force when
  // the parser is called.
  set_english(false);
  EXPECT_EQ(parse_api_base_url("nope").error(), "Неверный адрес API");
}

// The marker needs the tools flag as well as a fitting body: the same 400 body gives plain text
// when the flag is false. Statuses 403 and 429 stay plain text though their bodies mention tools
// and the flag is set.
TEST(AiPlumbing, HttpErrorTable) {
  English en;
  // Longer than the 400 characters kept from a body, so the 503 row shows the cut.
  std::string html(2000, 'x');
  struct Case {
    int status;
    std::string body;
    bool tools;
    std::string text;  // "" = tools-rejected marker
  } cases[] = {
      {400, R"({"error":{"message":"This model does not support TOOLS"}})", true, ""},
      {400, R"({"error":{"message":"This model does not support TOOLS"}})", false,
       "Error 400. This model does not support TOOLS"},
      {422, R"({"detail":"function calling unavailable"})", true, ""},
      {401, R"({"error":"bad key"})", false, "The key was rejected (401). bad key"},
      {403, R"({"error":{"message":"tools are forbidden"}})", true,
       "The key was rejected (403). tools are forbidden"},
      {429, R"({"message":"slow down, tool"})", true,
       "Too many requests or the quota is used up (429). slow down, tool"},
      {404, R"({"error":{"message":"no such model"}})", false,
       "Not found (404): check the address and the model. no such model"},
      {503, html, false, "Error 503. " + std::string(400, 'x')},
      {302, "", false, "Error 302. "},
      {500,
       "line1\nline2\t\x01"
       "end",
       false, "Error 500. line1 line2  end"},
      {500, R"({"error":{"message":5},"message":"outer"})", false, "Error 500. outer"},
  };
  for (const auto& c : cases) {
    AiError e = map_ai_http_error(static_cast<std::uint16_t>(c.status), c.body, c.tools);
    // An empty expected text can stand for the marker because even the empty 302 body yields
    // "Error 302. ".
    if (c.text.empty()) {
      EXPECT_TRUE(std::holds_alternative<ToolsRejected>(e)) << c.status << " " << c.body;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(e)) << c.status;
      EXPECT_EQ(std::get<std::string>(e), c.text);
    }
  }
  set_english(false);
  EXPECT_EQ(error_text(map_ai_http_error(401, "{}", false)), "Ключ не подошёл (401). {}");
}

// The limit counts code points, not bytes: three Cyrillic letters take six bytes and the emoji
// takes four, and neither is split.
TEST(AiPlumbing, TakeCharsCountsCodePoints) {
  EXPECT_EQ(take_chars("привет", 3), "при");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(take_chars("a😀b", 2), "a😀");
}
