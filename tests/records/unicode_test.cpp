// The Unicode rules the records rely on. The same table runs against ICU on
// Linux and against the system's functions in the Windows build, so the two
// cannot drift apart on what users type.
#include "records/unicode.h"

#include <gtest/gtest.h>

using namespace vantle::records;

TEST(Unicode, LettersAndDigitsOfAnyScript) {
  for (char32_t c : {U'a', U'Z', U'5', U'Я', U'ё', U'ß', U'Ω', U'中', U'٣', U'ا'})
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U' ', U'-', U'_', U'.', U'@', U'€', U'\u00A0', U'\u2014', U'!', U'\0'})
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
}

TEST(Unicode, LowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Hello World", "hello world"},
      {"ПРИВЕТ, Мир", "привет, мир"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ΣΟΦΊΑ", "σοφία"},
      {"already lower 123", "already lower 123"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lower_full(in), want) << in;
}

TEST(Unicode, HostToAscii) {
  const std::pair<const char*, const char*> cases[] = {
      {"Example.COM", "example.com"},
      {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
      {"ПРИМЕР.РФ", "xn--e1afmkfd.xn--p1ai"},
      {"bücher.example", "xn--bcher-kva.example"},
      // What a URL parser lets through: empty labels and hyphens.
      {"a..b", "a..b"},
      {"-a-.com", "-a-.com"},
      {"localhost", "localhost"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(host_to_ascii(in).value_or("<refused>"), want) << in;
}

TEST(Unicode, AceLabelsMustDecode) {
  // A label already in its xn-- form is checked like any other: it must
  // decode to a valid label that encodes back to it.
  EXPECT_EQ(host_to_ascii("XN--BCHER-KVA.Example").value_or("<refused>"), "xn--bcher-kva.example");
  for (const char* refused : {"xn--a.example", "mail.xn--a"})
    EXPECT_FALSE(host_to_ascii(refused)) << refused;
}

TEST(Unicode, HostNamesKeepTheBidiRule) {
  // A name holding right-to-left text: each label keeps one direction and
  // starts with a letter of it.
  for (const char* refused : {"a\u05D0.com", "\u05D0a.com", "1\u05D0.com"})
    EXPECT_FALSE(host_to_ascii(refused)) << refused;
  EXPECT_EQ(host_to_ascii("\u05D0\u05D1.com").value_or("<refused>"), "xn--4dbc.com");
  EXPECT_EQ(host_to_ascii("\u05D01.com").value_or("<refused>"), "xn--1-zhc.com");
}
