// The helper's pieces that the pipe cannot show: the encoder window rule, the
// joining of segment texts and the fields a command line turns into.
#include <gtest/gtest.h>

#include <cmath>

#include "command.h"
#include "text.h"
#include "transcribe.h"

namespace {

using namespace vantle::voice;

TEST(VoiceWindow, AudioContextFollowsTheLengthWithinLimits) {
  // Between the limits the expected values fit n / 320 + 128: 80000 gives 250 + 128 = 378 and
  // 400000 gives 1250 + 128 = 1378. One second would give 178 and is raised to 256; 441600 would
  // give 1508 and is held at 1500. UINT64_MAX must also end at 1500, so the arithmetic may not
  // wrap round to a small window.
  const std::pair<uint64_t, int32_t> cases[] = {
      {0, 256},       {1, 256},       {16000, 256},        {80000, 378},       {400000, 1378},
      {441600, 1500}, {448000, 1500}, {kMaxSamples, 1500}, {UINT64_MAX, 1500},
  };
  for (auto [n, ctx] : cases) EXPECT_EQ(audio_ctx_for(n), ctx) << n << " samples";
}

TEST(VoiceText, SegmentsAreJoinedCleanedAndTrimmed) {
  // Only the outer ends are trimmed: the space that opens a later segment stays as the separator
  // between the two. Segments of nothing but white space give an empty text, not an error.
  const struct {
    std::vector<const char*> segments;
    std::string text;
  } cases[] = {
      {{" Hello there.", " How are you?"}, "Hello there. How are you?"},
      {{" Привет,", " мир."}, "Привет, мир."},
      {{" a\xD0", " b"}, "a\xEF\xBF\xBD b"},   // half a letter at a segment's end
      {{"\xF0\x9F\x98 x"}, "\xEF\xBF\xBD x"},  // a cut four-byte sequence is one replacement
      {{"\xE0\x80 y"}, "\xEF\xBF\xBD\xEF\xBF\xBD y"},  // an impossible second byte
      {{"\xC2\xA0 text\xE3\x80\x80"}, "text"},         // Unicode spaces trimmed
      {{}, ""},
      {{"  ", "\n"}, ""},
  };
  for (const auto& c : cases) {
    auto joined = join_segments(c.segments);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(*joined, c.text);
    EXPECT_TRUE(is_valid_utf8(*joined));
  }
  // One null entry fails the whole join, even after a usable segment; the " a" is not returned as
  // a partial text.
  const char* with_null[] = {" a", nullptr};
  EXPECT_EQ(join_segments(with_null).error(), "Whisper returned a null pointer.");
}

TEST(VoiceText, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("Ёжик \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("abc\xE2\x82"));       // cut at the end
}

TEST(VoiceCommand, FieldsOfValidCommands) {
  // The keys may come in any order. The raw string keeps both backslashes for the JSON parser,
  // which turns each pair into one.
  auto load = read_cmd(R"({"threads":-3,"cmd":"load","model":"C:\\m\\ggml-tiny.bin"})");
  ASSERT_TRUE(load.has_value()) << load.error();
  auto& l = std::get<LoadCmd>(*load);
  EXPECT_EQ(l.model, "C:\\m\\ggml-tiny.bin");
  EXPECT_EQ(l.threads, -3);
  EXPECT_FALSE(
      std::get<LoadCmd>(*read_cmd(R"({"cmd":"load","model":"m","threads":null})")).threads);

  auto tr = read_cmd(
      R"({"cmd":"transcribe","audio":"r.f32","lang":null,"prompt":"Ок\u00e9\ud83d\ude00","full_window":true})");
  ASSERT_TRUE(tr.has_value()) << tr.error();
  auto& t = std::get<TranscribeCmd>(*tr);
  EXPECT_EQ(t.audio, "r.f32");
  EXPECT_FALSE(t.lang);
  EXPECT_EQ(t.prompt, "Ок\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(t.full_window);
  auto tr2 = std::get<TranscribeCmd>(*read_cmd(R"({"cmd":"transcribe","audio":"r","lang":"en"})"));
  EXPECT_EQ(tr2.lang, "en");
  EXPECT_FALSE(tr2.full_window);

  // Reading a command does not check the range: a negative length passes through, 1e300 exceeds a
  // float and becomes infinity, and 2^64, one past the largest uint64_t, is still read as a
  // number.
  const std::pair<const char*, float> seconds[] = {
      {R"({"cmd":"bench","seconds":5})", 5.0f},
      {R"({"cmd":"bench","seconds":2.5})", 2.5f},
      {R"({"cmd":"bench","seconds":-3})", -3.0f},
      {R"({"cmd":"bench","seconds":1e300})", INFINITY},
      {R"({"cmd":"bench","seconds":18446744073709551616})", 18446744073709551616.0f},
  };
  for (auto [line, want] : seconds) {
    auto b = read_cmd(line);
    ASSERT_TRUE(b.has_value()) << line << ": " << b.error();
    EXPECT_EQ(std::get<BenchCmd>(*b).seconds, want) << line;
  }
  EXPECT_FALSE(std::get<BenchCmd>(*read_cmd(R"({"cmd":"bench"})")).seconds);
}

// The outer object counts as a level, so 126 arrays make 127 levels and pass, while 127 make 128
// and fail. The text before the arrays has 19 characters, which puts the 127th bracket at column
// 146.
TEST(VoiceCommand, NestingLimit) {
  auto nested = [](int depth) {
    return std::string(R"({"cmd":"bench","x":)") + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(read_cmd(nested(126)).has_value());
  EXPECT_EQ(read_cmd(nested(127)).error(), "recursion limit exceeded at line 1 column 146");
}

// The answers are compared as exact text, so the keys must come out in alphabetical order and
// fields that were not set must be left out.
TEST(VoiceCommand, AnswerShapes) {
  HelperAnswer ok;
  ok.ok = true;
  ok.ms = 12;
  EXPECT_EQ(answer_json(ok), R"({"ms":12,"ok":true})");
  ok.text = "Да \"в\"\n\x01";
  EXPECT_EQ(answer_json(ok), "{\"ms\":12,\"ok\":true,\"text\":\"Да \\\"в\\\"\\n\\u0001\"}");
  HelperAnswer bad;
  bad.error = "x\\y";
  EXPECT_EQ(answer_json(bad), R"({"error":"x\\y","ok":false})");
}

}  // namespace
