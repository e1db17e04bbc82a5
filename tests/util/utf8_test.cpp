// The program's one UTF-8 reader: checking, repair and code points.
#include "util/utf8.h"

#include <gtest/gtest.h>

using namespace vantle;

TEST(Utf8, CheckAndRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"plain", true, "plain"},
      {"Привет, 世界 😀", true, "Привет, 世界 😀"},
      {"a\xff"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte is one sequence
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", false, "\xEF\xBF\xBD"},  // cut short: one replacement
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_sanitize(c.bytes), c.repaired) << c.bytes;
    EXPECT_EQ(u32_to_utf8(utf8_to_u32(c.bytes)), c.repaired) << c.bytes;
  }
}

TEST(Utf8, CodePointsAndLength) {
  EXPECT_EQ(utf8_to_u32("a\xD0\xAF\xF0\x9F\x98\x80"), (std::u32string{U'a', U'Я', U'\U0001F600'}));
  EXPECT_EQ(utf8_length("a\xD0\xAF\xF0\x9F\x98\x80"), 3u);
  // Code points that are no Unicode scalar values are dropped on the way back.
  EXPECT_EQ(u32_to_utf8(std::u32string{U'x', char32_t(0xD800), char32_t(0x110000), U'y'}), "xy");
}
