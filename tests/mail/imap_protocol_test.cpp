/*
 * Feeds raw server lines through the IMAP parsing chain and checks each stage. parse_response
 * splits a line into kind, tag, name and data, parse_fetch reads a FETCH response's fields, and
 * inbox_items turns a batch of responses into the sorted list that is written out as JSON.
 * Malformed input must come back as an empty result or a cleared data_ok flag.
 */
#include "mail/imap_protocol.h"

#include <gtest/gtest.h>

#include "mail/unread.h"

using namespace vantle::mail;

TEST(ImapResponse, StatusAndCodes) {
  auto r = parse_response("* OK [UIDVALIDITY 3857529045] UIDs valid\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ImapResponse::Kind::Untagged);
  EXPECT_EQ(r->name, "OK");
  EXPECT_EQ(r->code, "UIDVALIDITY 3857529045");
  EXPECT_EQ(r->text, "UIDs valid");

  // The status arrives in lower case and is reported in upper case, so callers can compare names
  // directly.
  r = parse_response("V7 no [AUTHENTICATIONFAILED] Authentication failed.\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ImapResponse::Kind::Tagged);
  EXPECT_EQ(r->tag, "V7");
  EXPECT_EQ(r->name, "NO");
  EXPECT_EQ(r->text, "Authentication failed.");

  r = parse_response("+ idling\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ImapResponse::Kind::Continuation);

  r = parse_response("* 12 EXISTS\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->number, 12u);
  EXPECT_EQ(r->name, "EXISTS");

  // A blank line and a tagged line with an unknown status are no responses at all.
  EXPECT_FALSE(parse_response("\r\n"));
  EXPECT_FALSE(parse_response("V1 MAYBE\r\n"));
}

TEST(ImapResponse, TrailingLiteral) {
  EXPECT_EQ(trailing_literal("* 1 FETCH (BODY[] {12}"), 12u);
  EXPECT_EQ(trailing_literal("* 1 FETCH (BODY[] {0}"), 0u);
  // "~{5}" (binary) and "{5+}" (sent without waiting) are variant literal headers; both still
  // announce 5 bytes.
  EXPECT_EQ(trailing_literal("* 1 FETCH (BODY[] ~{5}"), 5u);
  EXPECT_EQ(trailing_literal("A1 LOGIN {5+}"), 5u);
  EXPECT_FALSE(trailing_literal("* OK {x}"));
  EXPECT_FALSE(trailing_literal("* OK done"));
  // The count does not fit in 64 bits and must give no value, not a wrapped one.
  EXPECT_FALSE(trailing_literal("* OK {99999999999999999999999}"));
}

TEST(ImapFetch, EnvelopeWithLiteralsQuotesAndNil) {
  // The {17} literal covers its 15 visible characters plus CRLF, so the parentheses, quotes and
  // line break belong to the subject. The UID is above the signed 32-bit range. The date has a
  // space-padded day, and its -0130 offset moves 23:59:59 forward by 90 minutes into the next day.
  std::string raw =
      "* 3 FETCH (UID 4000000000 INTERNALDATE \" 7-Feb-2026 23:59:59 -0130\" ENVELOPE (\"Sat, 7 "
      "Feb 2026\" {17}\r\n"
      "Subj (with) \"q\"\r\n ((\"Name \\\"Q\\\" \\\\ B\" NIL \"bob\" \"example.org\")) NIL NIL NIL "
      "NIL NIL NIL NIL) "
      "FLAGS (\\Seen) BODY[HEADER.FIELDS (FROM)] {0}\r\n RFC822.SIZE 512)\r\n";
  auto r = parse_response(raw);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->data_ok);
  FetchData f = parse_fetch(*r);
  EXPECT_EQ(f.uid, 4000000000u);
  ASSERT_TRUE(f.envelope);
  EXPECT_EQ(f.envelope->subject, "Subj (with) \"q\"\r\n");
  ASSERT_EQ(f.envelope->from.size(), 1u);
  EXPECT_EQ(f.envelope->from[0].name, "Name \"Q\" \\ B");
  // NIL stays distinct from an empty string.
  EXPECT_EQ(f.envelope->from[0].adl, std::nullopt);
  EXPECT_EQ(f.envelope->from[0].mailbox, "bob");
  EXPECT_EQ(f.size, 512u);
  // 2026-02-08T01:29:59Z
  EXPECT_EQ(f.internal_date_ms, 1770514199000);
}

TEST(ImapFetch, BodyLiteralAndMalformedPieces) {
  // The body holds parentheses, a quote and a fake literal header, so only the announced length of
  // 22 bytes can tell where it ends.
  std::string body = "Subject: x\r\n\r\n)(\"{3}\r\n";
  std::string raw = "* 1 FETCH (UID 9 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body +
                    " INTERNALDATE NIL)\r\n";
  auto r = parse_response(raw);
  ASSERT_TRUE(r);
  FetchData f = parse_fetch(*r);
  EXPECT_EQ(f.uid, 9u);
  EXPECT_EQ(f.body, body);
  EXPECT_FALSE(f.internal_date_ms);

  // A literal longer than what follows, an unclosed list: unreadable data, no crash.
  auto short_literal = parse_response("* 1 FETCH (UID 9 BODY[] {100}\r\nabc)\r\n");
  ASSERT_TRUE(short_literal);
  // The response itself still parses; data_ok alone tells that its data is unreadable.
  EXPECT_FALSE(short_literal->data_ok);
  EXPECT_FALSE(parse_fetch(*short_literal).body);
  auto unclosed = parse_response("* 1 FETCH (UID 9 ENVELOPE (\"d\"\r\n");
  ASSERT_TRUE(unclosed);
  EXPECT_FALSE(unclosed->data_ok);
  auto bad_uid = parse_response("* 1 FETCH (UID 99999999999 ENVELOPE (NIL NIL NIL))\r\n");
  ASSERT_TRUE(bad_uid);
  // 99999999999 exceeds the 32-bit UID range, so the UID is dropped, not truncated.
  EXPECT_FALSE(parse_fetch(*bad_uid).uid);
}

TEST(ImapFetch, InternalDateForms) {
  // 0 is a valid date here, distinct from the empty result for unreadable text.
  EXPECT_EQ(parse_internal_date("01-Jan-1970 00:00:00 +0000"), 0);
  // 02:44:25 at -0700 is 09:44:25 UTC.
  EXPECT_EQ(parse_internal_date("17-Jul-1996 02:44:25 -0700"), 837596665000);
  // Takes a padded day and a lower-case month; midnight at +0100 is 23:00 UTC the day before,
  // hence one hour less.
  EXPECT_EQ(parse_internal_date(" 1-jan-2000 00:00:00 +0100"), 946684800000 - 3600000);
  EXPECT_FALSE(parse_internal_date("17-Foo-1996 02:44:25 -0700"));
  EXPECT_FALSE(parse_internal_date("17-Jul-1996 02:44:25"));
  EXPECT_FALSE(parse_internal_date(""));
}

TEST(ImapQuote, QuotesEscapesAndNeedsLiteral) {
  EXPECT_EQ(imap_quote("pa\"ss\\word"), "\"pa\\\"ss\\\\word\"");
  EXPECT_EQ(imap_quote(""), "\"\"");
  // A quoted string cannot carry non-ASCII text or line breaks, so an empty result tells the
  // caller to send a literal.
  EXPECT_FALSE(imap_quote("пароль"));
  EXPECT_FALSE(imap_quote("a\r\nb"));
}

TEST(InboxItems, BuildsSortsAndSkips) {
  std::vector<ImapResponse> responses;
  for (const char* raw : {
           "* 1 FETCH (UID 5 INTERNALDATE \"01-Jan-2026 00:00:00 +0000\" ENVELOPE (NIL "
           "\"=?utf-8?Q?caf=C3=A9?=\" "
           "((\"=?ISO-8859-1?Q?Andr=E9?=\" NIL \"andre\" \"example.fr\")) NIL NIL NIL NIL NIL NIL "
           "NIL))\r\n",
           "* 2 FETCH (UID 4294967295 ENVELOPE (NIL NIL ((\"   \" NIL \"blank\" \"example.com\")) "
           "NIL NIL NIL NIL NIL NIL "
           "NIL))\r\n",
           "* 3 FETCH (UID 7 ENVELOPE (NIL \"no sender\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
           "* 4 FETCH (UID 8 ENVELOPE (NIL \"not asked for\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
           "* 5 FETCH (UID 6 INTERNALDATE \"01-Jan-2026 00:00:00 +0000\")\r\n",
           "* 6 FETCH (ENVELOPE (NIL \"no uid\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
           "* 7 FETCH (UID 3 ENVELOPE (NIL \"=?bogus?Q?\xff?=\" NIL NIL NIL NIL NIL NIL NIL "
           "NIL))\r\n",
           "* 9 EXISTS\r\n",
       }) {
    auto r = parse_response(raw);
    ASSERT_TRUE(r) << raw;
    responses.push_back(*r);
  }
  // Four items remain: UID 8 was not asked for, UID 6 has no envelope, one FETCH has no UID, and
  // EXISTS is no FETCH.
  auto items = inbox_items(responses, {4294967295u, 7, 6, 5, 3}, 77);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].uid, 4294967295u);  // unsigned order, highest first
  // The display name is only blanks, so the address takes its place.
  EXPECT_EQ(items[0].from, "blank@example.com");
  EXPECT_EQ(items[0].from_email, "blank@example.com");
  // Without an INTERNALDATE the date is 0.
  EXPECT_EQ(items[0].date, 0);
  EXPECT_EQ(items[1].uid, 7u);
  EXPECT_EQ(items[1].from, "");
  EXPECT_EQ(items[1].from_email, "");
  EXPECT_EQ(items[1].subject, "no sender");
  EXPECT_EQ(items[2].uid, 5u);
  EXPECT_EQ(items[2].from, "André");
  EXPECT_EQ(items[2].subject, "café");
  EXPECT_EQ(items[2].date, 1767225600000);
  EXPECT_EQ(items[2].uid_validity, 77u);
  EXPECT_EQ(items[3].uid, 3u);
  EXPECT_FALSE(items[3].subject.empty());  // an unknown charset does not fail the fetch
  EXPECT_EQ(
      inbox_item_to_json(items[2]).dump(),
      R"({"uid":5,"uidValidity":77,"from":"André","fromEmail":"andre@example.fr","subject":"café","date":1767225600000})");
}
