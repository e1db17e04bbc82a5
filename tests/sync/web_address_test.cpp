// The strict check before a web address goes to the default browser.
#include "sync/web_address.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "util/tr.h"

namespace vantle::sync {
namespace {

TEST(WebAddress, AcceptedAddressesOpenInTheirSerialisedForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  https://Mail.Example.COM/inbox  ", "https://mail.example.com/inbox"},
      {"HTTP://example.com", "http://example.com/"},
      {"https://example.com:443/a?b=c#d", "https://example.com/a?b=c#d"},
      {"https://example.com:8443?q=1", "https://example.com:8443/?q=1"},
      {"https://пример.рф/путь", "https://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C"},
  };
  for (const auto& c : cases) EXPECT_EQ(web_address(c.in), std::string(c.out)) << c.in;
  test::FakeDesktop desktop;
  ASSERT_TRUE(open_web_address(&desktop, "  https://Mail.Example.COM/inbox "));
  EXPECT_EQ(desktop.opened(), std::vector<std::string>{"https://mail.example.com/inbox"});
}

TEST(WebAddress, RefusedAddressesOpenNothing) {
  set_english(true);
  // The prefix has 20 characters, so this address has 2060 and is refused, while the one with 2000
  // letters below has 2020 and opens: the length limit lies between the two.
  const std::string too_long = "https://example.com/" + std::string(2040, 'a');
  const char* cases[] = {
      "https://user@example.com/",
      "https://a.example/x,y",
      "https://a.example/\"q\"",
      "ftp://example.com/",
      "mailto:a@example.com",
      "https://exa mple.com/",
      "https://example.com/\ta",
      "https:\\\\example.com",
      "https:///path",
      "example.com",
      "javascript://%0aalert(1)",
  };
  test::FakeDesktop desktop;
  for (const char* c : cases) {
    auto r = open_web_address(&desktop, c);
    ASSERT_FALSE(r) << c;
    EXPECT_EQ(r.error(), "Invalid webmail address") << c;
  }
  EXPECT_FALSE(open_web_address(&desktop, too_long));
  EXPECT_TRUE(open_web_address(&desktop, "https://example.com/" + std::string(2000, 'a')));
  // One desktop serves the whole test, so a count of one shows that the long valid address opened
  // and that none of the refused ones reached it.
  EXPECT_EQ(desktop.opened().size(), 1u);
  set_english(false);
  EXPECT_EQ(open_web_address(&desktop, "ftp://x.y").error(), "Неверный адрес веб-почты");
  set_english(true);
}

}  // namespace
}  // namespace vantle::sync
