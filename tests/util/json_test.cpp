/*
 * Checks the project's JSON layer: the strict parser with its error texts and positions, the typed
 * readers that turn a value into a C++ type or an error, and the two writers. The readers take
 * values that are already parsed, so parsing errors and type errors are tested apart. The compact
 * writer has no expected texts of its own; it is compared byte for byte with the library's dump,
 * first on chosen cases and then on random documents.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

using vantle::parse_json_strict;

// The column counts from 1 on each line and mostly points at the byte where reading failed: in "[1
// 2]" the 2 is the fourth. At the end of the input it is the number of bytes read on that line, so
// empty text gives column 0. A repeated key is reported once its value is reached, at column 12
// here and not at the key.
TEST(JsonStrict, ErrorsCarryWhatAndPosition) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 12"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[\n  tru]", "expected ident at line 2 column 6"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[01]", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    // Fatal because the error may be read only when there is one.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.expected) << c.text;
  }
}

TEST(JsonStrict, ValuesKeepTheirKinds) {
  auto r = parse_json_strict(
      R"({"i": -5, "u": 18446744073709551615, "f": 1.5, "s": "\u00e9\ud83d\ude00", "n": null})");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE((*r)["i"].is_number_integer());
  EXPECT_EQ((*r)["i"].get<std::int64_t>(), -5);
  // The largest unsigned 64-bit number doesn't fit a signed one, so its kind must survive parsing
  // or the value would be lost.
  EXPECT_TRUE((*r)["u"].is_number_unsigned());
  EXPECT_TRUE((*r)["f"].is_number_float());
  EXPECT_EQ((*r)["s"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE((*r)["n"].is_null());
}

TEST(JsonStrict, InvalidUtf8InStringIsRefused) {
  // C3 opens a two-byte sequence, but 28 is a plain bracket and not a continuation byte.
  auto r = parse_json_strict("\"\xC3\x28\"");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what, "invalid unicode code point");
}

// Two wordings are kept apart: "invalid type" when the kind of value is wrong, "invalid value"
// when it is an integer outside the range.
TEST(JsonTyped, MismatchTexts) {
  EXPECT_EQ(vantle::json_as_i64(vantle::json("x")).error(),
            "invalid type: string \"x\", expected i64");
  EXPECT_EQ(vantle::json_as_u64(vantle::json(-1)).error(),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(vantle::json_as_bool(vantle::json(1)).error(),
            "invalid type: integer `1`, expected a boolean");
  // An integer is accepted where a float is wanted; 1 becomes 1.0.
  EXPECT_EQ(vantle::json_as_f64(vantle::json(1)).value(), 1.0);
}

// The one integer reader behind the records, the arguments and the state
// file: the range of the target type, the texts of the reader.
TEST(JsonTyped, IntegersWithinTheirType) {
  using vantle::json;
  using vantle::json_as_int;
  // The last value that fits and, on the next line, the first that doesn't. The template argument
  // sets the range, and the string is the type's name in the message.
  EXPECT_EQ(json_as_int<std::uint32_t>(json(4294967295ull), "u32").value(), 4294967295u);
  EXPECT_EQ(json_as_int<std::uint32_t>(json(4294967296ull), "u32").error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_as_int<std::uint32_t>(json(-1), "u32").error(),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json_as_int<std::uint16_t>(json(65536), "u16").error(),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(json_as_int<std::uint16_t>(json(1.5), "u16").error(),
            "invalid type: floating point `1.5`, expected u16");
  // 2 to the power 63, one above the largest signed value. It is stored as unsigned and must be
  // refused, not turned negative.
  EXPECT_EQ(json_as_int<std::int64_t>(json(9223372036854775808ull), "i64").error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(json_as_int<std::int64_t>(json(-5), "i64").value(), -5);
  EXPECT_EQ(json_as_int<std::uint32_t>(json(nullptr), "u32").error(),
            "invalid type: null, expected u32");
}

TEST(JsonPretty, LayoutIsTwoSpacesWithoutTrailingNewline) {
  // The ordered kind keeps keys in the order of insertion, which the expected text relies on.
  // Empty lists and objects stay on one line.
  vantle::ordered_json v = vantle::ordered_json::array();
  v.push_back({{"id", "s1"},
               {"list", vantle::ordered_json::array()},
               {"o", vantle::ordered_json::object()}});
  EXPECT_EQ(vantle::json_pretty(v),
            "[\n  {\n    \"id\": \"s1\",\n    \"list\": [],\n    \"o\": {}\n  }\n]");
  EXPECT_EQ(vantle::json_pretty(vantle::json::array()), "[]");
}

// The compact writer gives exactly nlohmann's bytes (request bodies and
// hashes depend on them): escapes, control characters, every kind of broken
// UTF-8 (replaced the way nlohmann replaces it), numbers, nesting.
TEST(JsonCompact, SameBytesAsTheLibrary) {
  using vantle::json;
  // The reference: -1 means no line breaks or indentation, false leaves non-ASCII characters as
  // they are, and replace puts U+FFFD for broken UTF-8 where the default would throw.
  auto lib = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  // The text with a NUL needs its length, 13, because a string made from the bare literal would
  // end after the first four characters. The byte sequences cover both ends that are cut short and
  // values UTF-8 forbids.
  std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      std::string("nul \0 and \x01\x1f\x7f", 13),
      "\b\f\n\r\t",
      "кириллица и 中文 и 😀",
      "\xC3\xA9",                // é
      "\xC3",                    // cut two-byte sequence
      "a\xE2\x82",               // cut three-byte sequence
      "\xC0\xAF",                // overlong
      "\xE0\x80\xAF",            // overlong
      "\xED\xA0\x80",            // surrogate
      "\xF4\x90\x80\x80",        // past U+10FFFF
      "\xF5\x80",                // never a lead byte
      "\x80 lone continuation",  //
      "ok \xFF then \xC3\xA9 then \xE2\x82\xAC \xF0\x9F",
      "\xEF\xBF\xBD already a replacement",
  };
  json obj = json::object();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(vantle::json_compact(json(texts[i])), lib(json(texts[i]))) << i;
    obj[texts[i]] = texts[i];  // keys go through the same escaping
  }
  EXPECT_EQ(vantle::json_compact(obj), lib(obj));
  // Picked for number formatting: a negative zero, a very large exponent, and the outer limits of
  // the unsigned and signed 64-bit types.
  json mixed = {{"b", {1, -2, 3.5, 0.0105, 1e300, -0.0, nullptr, true, false}},
                {"a", json::object()},
                {"c", json::array()},
                {"u", std::numeric_limits<std::uint64_t>::max()},
                {"i", std::numeric_limits<std::int64_t>::min()},
                {"nested", {{"z", {{"y", {json::array({json::object()})}}}}}}};
  EXPECT_EQ(vantle::json_compact(mixed), lib(mixed));
  // Long and growing: strings with escapes appended past the text's room.
  json big = json::array();
  // Each quote grows to two bytes, so the last round turns 299 of them into 598. The remainder
  // walks through the texts again and again, so different endings meet different lengths.
  for (int i = 0; i < 300; ++i)
    big.push_back(
        {{"k", std::string(static_cast<std::size_t>(i), '"') + "\n" + texts[i % texts.size()]}});
  EXPECT_EQ(vantle::json_compact(big), lib(big));
  std::string appended = "prefix:";
  // Appends to a string that already has content, which must stay in front. 1000 backslashes
  // become 2000, and with two quotes and the seven bytes of the prefix the result has 2009.
  vantle::json_append_string(appended, std::string(1000, '\\'));
  EXPECT_EQ(appended, "prefix:" + lib(json(std::string(1000, '\\'))));
}

// Random documents of random bytes, compared with the library's bytes.
TEST(JsonCompact, RandomDocumentsMatchTheLibrary) {
  using vantle::json;
  // The fixed seed gives the same documents on every run, so the index printed by a failure leads
  // back to the same one.
  std::mt19937 rng(17);
  auto text = [&] {
    std::string s;
    std::size_t n = rng() % 24;
    for (std::size_t i = 0; i < n; ++i) {
      // Out of ten, six values give a byte from 0x20 to 0x7F, one a control byte and three a byte
      // from 0x80 up. The high bytes come in no valid order on purpose, so broken sequences are
      // frequent. A text has 0 to 23 bytes.
      unsigned r = rng() % 10;
      // Mostly ASCII, some control bytes, some high bytes in any order.
      s.push_back(static_cast<char>(r < 6   ? 0x20 + rng() % 0x60
                                    : r < 7 ? rng() % 0x20
                                            : 0x80 + rng() % 0x80));
    }
    return s;
  };
  // A std::function because the lambda calls itself, which one held by auto can't do by name.
  std::function<json(int)> value = [&](int depth) -> json {
    // Below depth 3 only the four simple cases can be drawn, so the recursion ends at depth 4 at
    // the latest.
    switch (depth > 3 ? rng() % 4 : rng() % 6) {
      case 0:
        return text();
      case 1:
        // Shifts the generator's 32-bit range down by half, so negative numbers come up about as
        // often as positive ones.
        return static_cast<std::int64_t>(rng()) - (1LL << 31);
      case 2:
        return rng() % 2 == 0;
      case 3:
        return nullptr;
      case 4: {
        json a = json::array();
        for (unsigned i = rng() % 4; i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // Up to three entries; a key drawn twice replaces the earlier value, so the object can end
        // up smaller than the count.
        for (unsigned i = rng() % 4; i > 0; --i) o[text()] = value(depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 2000; ++i) {
    json v = value(0);
    // Stops at the first difference, and the number printed tells which document it was.
    ASSERT_EQ(vantle::json_compact(v), v.dump(-1, ' ', false, json::error_handler_t::replace)) << i;
  }
}
