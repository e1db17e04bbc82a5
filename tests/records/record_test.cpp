/*
 * Fixes the exact canonical JSON text and hash of a record, the rule that moves its clock, and the
 * reading, writing and ids of its sync fields. A record goes through its codec to its own fields,
 * then to key-sorted text, then to a 16-digit hex hash. The hashes are compared with literals, so
 * a change in key order, escaping or the set of hashed fields fails here even if the code still
 * agrees with itself.
 */
#include "records/record.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "records/snippets.h"

using namespace vantle;
using namespace vantle::records;

TEST(RecordHash, ExampleSnippetHashesOverItsSortedOwnKeys) {
  Snippet s;
  s.group = "git";
  s.title = "Status";
  s.text = "git status -sb";
  s.order = 0;
  EXPECT_EQ(canonical_json(own_fields_json(kSnippetCodec, s)),
            R"({"group":"git","order":0,"text":"git status -sb","title":"Status"})");
  EXPECT_EQ(snippet_hash(s), "519b9aa351878d97");
  // Sync fields play no part.
  s.meta.id = "s1";
  // Id, clock and stored hash can change without altering the content hash, so restamping a record
  // does not make its content look edited.
  s.meta.updated = 99;
  s.meta.hash = "whatever";
  EXPECT_EQ(snippet_hash(s), "519b9aa351878d97");
  s.text = "git status -sB";
  EXPECT_EQ(snippet_hash(s), "67aadbee07064c77");
}

TEST(RecordHash, KeyOrderAndLayoutDoNotMatterOneCharacterDoes) {
  const char* a =
      R"({"title":"Status","order":0,"text":"git status -sb","group":"git","id":"x","updated":5})";
  // This text differs from the first in spacing and key order, and lacks its id and updated keys;
  // the equal hashes show that reading drops all of that.
  const char* b =
      "{\n  \"group\" : \"git\",\n\t\"text\": \"git status -sb\", \"order\": 0, \"title\": "
      "\"Status\"}";
  auto sa = read_snippet(json::parse(a));
  auto sb = read_snippet(json::parse(b));
  ASSERT_TRUE(sa && sb);
  EXPECT_EQ(snippet_hash(*sa), snippet_hash(*sb));
  EXPECT_EQ(snippet_hash(*sa), "519b9aa351878d97");
  sb->title = "Statu";
  EXPECT_NE(snippet_hash(*sa), snippet_hash(*sb));
}

TEST(RecordHash, OrderWrittenOnlyWhenSetChangesTheHash) {
  Snippet with, without;
  with.group = without.group = "g";
  // Zero is a set value, distinct from no order: it writes "order":0, while the unset one writes
  // no key at all.
  with.order = 0;
  EXPECT_NE(snippet_hash(with), snippet_hash(without));
  EXPECT_EQ(canonical_json(own_fields_json(kSnippetCodec, without)),
            R"({"group":"g","text":"","title":""})");
}

TEST(RecordHash, CanonicalTextEscapesOnlyWhatJsonRequires) {
  ordered_json o;
  o["b"] = std::string("q\"b\\\b\f\n\r\t\x01/\xD0\xAF");
  // Arrays keep their element order; object keys are sorted, at nested levels too, so {"y","x"}
  // comes out as x, y.
  o["a"] = ordered_json::array({3, -4, true, nullptr});
  o["\xC3\xA9"] = 1;  // é sorts after ASCII by bytes
  o["Z"] = ordered_json::object({{"y", 1}, {"x", 2}});
  EXPECT_EQ(canonical_json(o),
            "{\"Z\":{\"x\":2,\"y\":1},\"a\":[3,-4,true,null],\"b\":"
            "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001/\xD0\xAF\","
            "\"\xC3\xA9\":1}");
  EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
}

TEST(StampRule, MovesForwardEvenWithTheClockSetBackAndStopsAtTheMaximum) {
  const std::int64_t T = 1'700'000'000'000;
  // The result is the larger of the new time and the old stamp plus one, so an edit still counts
  // as newer.
  EXPECT_EQ(stamp_rule(T, T - 3'600'000), T + 1);  // clock an hour behind
  EXPECT_EQ(stamp_rule(T, T + 500), T + 500);
  EXPECT_EQ(stamp_rule(0, T), T);
  const auto max = std::numeric_limits<std::int64_t>::max();
  // Adding one to the maximum would overflow a signed integer, so the stamp stays there; max - 1
  // can still take its last step.
  EXPECT_EQ(stamp_rule(max, T), max);
  EXPECT_EQ(stamp_rule(max - 1, T), max);
}

TEST(RecordMeta, ReadingRules) {
  auto empty = read_record_meta(json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, RecordMeta{});

  // Null means unset for the two deletedFrom fields, but is refused for hash, as the table below
  // checks.
  auto nulls = read_record_meta(
      json::parse(R"({"deletedFrom":null,"deletedFromHash":null,"deleted":true})"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->deletedFrom);
  EXPECT_TRUE(nulls->deleted);

  struct Bad {
    const char* text;
    const char* key;
  } bad[] = {
      {R"({"updated":1.0})", "updated"},
      {R"({"updated":"5"})", "updated"},
      {R"({"updated":9223372036854775808})", "updated"},
      {R"({"deleted":1})", "deleted"},
      {R"({"id":5})", "id"},
      {R"({"hash":null})", "hash"},
      {R"({"deletedFrom":1e3})", "deletedFrom"},
  };
  for (const auto& b : bad) {
    auto r = read_record_meta(json::parse(b.text));
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().key, b.key) << b.text;
  }
}

TEST(RecordMeta, WritingRules) {
  RecordMeta m;
  m.id = "t1";
  m.updated = 7;
  ordered_json o = ordered_json::object();
  record_meta_to_json(m, o);
  // A false deleted and unset optional fields are left out, while an empty hash is still written,
  // as the last key.
  EXPECT_EQ(o.dump(), R"({"id":"t1","updated":7,"hash":""})");
  m.deleted = true;
  m.deletedFrom = 3;
  m.deletedFromHash = "abc";
  ordered_json p = ordered_json::object();
  record_meta_to_json(m, p);
  EXPECT_EQ(
      p.dump(),
      R"({"id":"t1","updated":7,"deleted":true,"deletedFrom":3,"deletedFromHash":"abc","hash":""})");
}

TEST(RecordIds, PrefixAndThirtyTwoHexDigits) {
  std::regex re("s[0-9a-f]{32}");
  auto a = new_record_id("s");
  EXPECT_TRUE(std::regex_match(a, re)) << a;
  EXPECT_EQ(a.size(), 33u);
  EXPECT_NE(a, new_record_id("s"));
}
