/*
 * Pins down how an IMAP server address typed by a user is normalised or refused, and how account
 * data becomes the origin text shown for it. The host check runs first and its normalised result
 * ends up in the origin. Error texts depend on a global language switch, so each test sets it
 * before comparing messages.
 */
#include "mail/imap_host.h"

#include <gtest/gtest.h>

#include "util/tr.h"

using namespace vantle::mail;

TEST(CheckImapHost, AcceptedForms) {
  vantle::set_english(true);
  struct C {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Mail.Example.COM.. ", "mail.example.com"},
      {"imap.gmail.com", "imap.gmail.com"},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"FE80::0001", "fe80::1"},
      {"почта.рф", "xn--80a1acny.xn--p1ai"},
      {"Bücher.example", "xn--bcher-kva.example"},
      {"127.1", "127.0.0.1"},
      {"0x7f.0.0.1", "127.0.0.1"},
      {"localhost", "localhost"},
  };
  for (const C& c : cases) {
    auto r = check_imap_host(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(CheckImapHost, RefusedForms) {
  vantle::set_english(true);
  for (const char* in :
       {"", "   ", "...", "[::1]", "user@mail.example.com", "mail.example.com:993",
        "mail.example.com/path", "a\\b", "what?", "frag#x", "100%", "two words.example",
        "tab\there", "256.256.256.256.1", "1.2.3.999", "xn--a.example", "a<b.example"}) {
    auto r = check_imap_host(in);
    ASSERT_FALSE(r) << in << " -> " << *r;
    EXPECT_EQ(r.error(), "Invalid IMAP server hostname") << in;
  }
  // The same refusal is worded in Russian once the switch is off.
  vantle::set_english(false);
  EXPECT_EQ(check_imap_host("[::1]").error(), "Неверный адрес IMAP");
}

TEST(CheckImapUser, OriginText) {
  vantle::set_english(true);
  // Port 0 falls back to 993, and the empty username falls back to the address in the last field.
  ImapAccount a{"m1", " Mail.Example.com. ", 0, "", "me@example.com"};
  EXPECT_EQ(check_imap_user(a), "imaps://mail.example.com:993 (me@example.com)");
  a.port = 1993;
  a.username = "login name";
  EXPECT_EQ(check_imap_user(a), "imaps://mail.example.com:1993 (login name)");
  // An IPv6 host is given bare and gets its brackets only in the origin; typed brackets are
  // refused, as RefusedForms shows.
  a.host = "::1";
  EXPECT_EQ(check_imap_user(a), "imaps://[::1]:1993 (login name)");

  ImapAccount none{"m2", "mail.example.com", 0, "", ""};
  EXPECT_EQ(check_imap_user(none).error(), "Invalid IMAP username");
  // U+0085 is a control character outside ASCII, so a check of the ASCII range alone would miss
  // it.
  none.username = "bad\u0085name";
  EXPECT_EQ(check_imap_user(none).error(), "Invalid IMAP username");
  none.host = "bad host";
  EXPECT_EQ(check_imap_user(none).error(),
            "Invalid IMAP server hostname");  // the host is checked first
}
