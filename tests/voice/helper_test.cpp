// The speech helper driven over its pipes, as Vantle drives it: the protocol,
// the model's lifetime, damaged models and both builds of the program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "helper_process.h"
#include "support/temp_dir.h"

namespace {

using vantle::test::HelperLimits;
using vantle::test::HelperProcess;
using vantle::test::TempDir;
using vantle::test::write_file;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The answer to a command that needs a model when none has been loaded.
const std::string kNoModel = "Модель не загружена";
// The same text is expected for a model file that is missing and for one that is damaged, so a
// test cannot tell the two apart by the answer.
const std::string kLoadFailed =
    "Не удалось загрузить модель: Failed to create a new whisper context.";
const std::string kEmpty = "Input sample buffer was empty.";

// nlohmann::json keeps object keys sorted, so this gives {"error":"...","ok":false} in that order.
// The tests compare it with the helper's answer byte for byte.
std::string failure(const std::string& text) {
  return json{{"error", text}, {"ok", false}}.dump();
}
std::string bad_command(const std::string& text) {
  return failure("Плохая команда: " + text);
}

// Leaves "threads" out. Tests that need a given thread count build their own command.
std::string load_line(const std::string& model) {
  return json{{"cmd", "load"}, {"model", model}}.dump();
}
// A fixed language: detecting one runs the encoder over the whole 30 s window,
// which takes the SSE build (no F16C) many seconds.
std::string transcribe_line(const std::string& audio) {
  return json{{"cmd", "transcribe"}, {"audio", audio}, {"lang", "en"}}.dump();
}

// Starting the AVX2 build on a processor without these features could end it with an illegal
// instruction, so tests either skip or take the SSE build when one of the four is absent.
bool cpu_runs_avx2_build() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("f16c") && __builtin_cpu_supports("bmi2");
}

// Behaviour that does not depend on the build runs on the faster one.
std::string fast_helper() {
  return cpu_runs_avx2_build() ? VOICE_HELPER_AVX2 : VOICE_HELPER_SSE;
}

// Raw samples: 16 kHz mono little-endian floats.
void write_samples(const std::filesystem::path& p, const std::vector<float>& s) {
  // Copies the floats as they lie in memory, so the file is little-endian only because the machine
  // running the test is.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(float));
}

// A 440 Hz sine of amplitude 0.3 at 16 kHz. One second gives 16000 samples, which write_samples
// turns into 64000 bytes.
std::vector<float> tone(double seconds) {
  std::vector<float> s(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * i / 16000.0));
  return s;
}

// A success answer of the exact shape {"ms":N,"ok":true} or {"ms":N,"ok":true,"text":"..."},
// whose "ms" is no more than the time the test itself waited.
struct Timed {
  // The answer line as received, kept unparsed so that the key order can be checked too.
  std::string raw;
  // Whole milliseconds from before the command was written until its answer was read.
  long wall_ms;
};

// The measured span encloses all of the helper's own work on the command, which makes it an upper
// bound for the "ms" in the answer. Both the writing and the reading fall inside it.
Timed timed_ask(HelperProcess& h, const std::string& line) {
  const auto t0 = std::chrono::steady_clock::now();
  std::string raw = h.ask(line);
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return {raw, static_cast<long>(wall.count())};
}

// The key count rules out extra fields, and the searches in the raw text pin the key order, which
// parsing loses. A failed ASSERT leaves only this function, so the calling test carries on.
void expect_success(const Timed& a, bool with_text) {
  SCOPED_TRACE(a.raw);
  // With exceptions off, broken JSON becomes a discarded value that fails is_object() below
  // instead of throwing out of the test.
  json j = json::parse(a.raw, nullptr, false);
  ASSERT_TRUE(j.is_object());
  ASSERT_EQ(j.size(), with_text ? 3u : 2u);
  ASSERT_TRUE(j["ms"].is_number_unsigned());
  EXPECT_EQ(j["ok"], true);
  EXPECT_LE(j["ms"].get<long>(), a.wall_ms);
  EXPECT_EQ(a.raw.rfind("{\"ms\":", 0), 0u);
  if (with_text) {
    ASSERT_TRUE(j["text"].is_string());
    EXPECT_NE(a.raw.find(",\"ok\":true,\"text\":"), std::string::npos);
  }
}

// An answer without a string "text", such as a failure, comes back as a marker holding the whole
// answer. That makes it differ from the empty text of a successful recognition and shows the cause
// in the test's message.
std::string text_of(const std::string& raw) {
  json j = json::parse(raw, nullptr, false);
  if (!j.is_object() || !j.contains("text") || !j["text"].is_string())
    return "<no text in " + raw + ">";
  return j["text"];
}

// What the generated models say, whatever they hear (see make_model.cpp); A's
// word ends in half a letter, which the helper replaces.
const std::string kSaysA = "a1067\xEF\xBF\xBD";
// Differs from A's word, so the recognised text reveals which of the two models is loaded.
const std::string kSaysB = "b2024";

void expect_text_from_model(const std::string& raw, const std::string& says) {
  EXPECT_EQ(text_of(raw), says) << raw;
}

// ---------------------------------------------------------------------------
// Protocol without a model.

struct LineCase {
  // Sent without a line feed, which ask() adds.
  std::string line;
  // The whole expected answer, again without its line feed.
  std::string answer;
};

// The cases share one process, so each also shows that the refusals before it left the loop
// running. Columns count bytes, not letters: in {"cmd":"привет"} the value starts at column 8 and
// takes 12 bytes plus two quotes, ending at column 21. No case loads a model successfully, so
// valid commands further down can still expect the missing-model answer.
TEST(VoiceProtocol, AnswersEachLineWithTheReadersVerdict) {
  const std::vector<LineCase> cases = {
      // Errors of reading the line carry their position ...
      {R"({"model":"x"})", bad_command("missing field `cmd` at line 1 column 13")},
      {R"({"cmd":"play"})", bad_command("unknown variant `play`, expected one of `load`, "
                                        "`transcribe`, `bench` at line 1 column 13")},
      {R"({"cmd":"привет"})", bad_command("unknown variant `привет`, expected one of `load`, "
                                          "`transcribe`, `bench` at line 1 column 21")},
      {R"({"cmd":"bench","cmd":"bench"})",
       bad_command("duplicate field `cmd` at line 1 column 20")},
      {R"({"cmd":"bench"}x)", bad_command("trailing characters at line 1 column 16")},
      {R"({"cmd":"bench"} {})", bad_command("trailing characters at line 1 column 17")},
      {R"({"cmd":5})",
       bad_command("invalid type: integer `5`, expected variant identifier at line 1 column 8")},
      {R"({"cmd":null})",
       bad_command("invalid type: null, expected variant identifier at line 1 column 11")},
      {R"({"cmd":["load"]})",
       bad_command("invalid type: sequence, expected variant identifier at line 1 column 7")},
      {"5",
       bad_command(
           "invalid type: integer `5`, expected internally tagged enum Cmd at line 1 column 1")},
      {R"("load")", bad_command("invalid type: string \"load\", expected internally tagged enum "
                                "Cmd at line 1 column 6")},
      {"[]", bad_command(
                 "invalid type: sequence, expected internally tagged enum Cmd at line 1 column 2")},
      {"null",
       bad_command("invalid type: null, expected internally tagged enum Cmd at line 1 column 4")},
      {R"({"cmd":"bench")", bad_command("EOF while parsing an object at line 1 column 14")},
      {R"({"cmd":})", bad_command("expected value at line 1 column 8")},
      {R"({"cmd" "bench"})", bad_command("expected `:` at line 1 column 8")},
      {R"({cmd:"bench"})", bad_command("key must be a string at line 1 column 2")},
      {R"({"cmd":"bench",})", bad_command("trailing comma at line 1 column 16")},
      {R"({"cmd":"bench" "x":1})", bad_command("expected `,` or `}` at line 1 column 16")},
      {"x", bad_command("expected value at line 1 column 1")},
      {R"({"cmd":"bench","seconds":1e999})",
       bad_command("number out of range at line 1 column 30")},
      {R"({"cmd":"bench","seconds":01})", bad_command("invalid number at line 1 column 27")},
      {R"({"cmd":"bench","seconds":tru})", bad_command("expected ident at line 1 column 29")},
      {R"({"cmd":"be\qnch"})", bad_command("invalid escape at line 1 column 12")},
      // ... errors of building the command from its fields do not.
      {R"({"cmd":"load"})", bad_command("missing field `model`")},
      {R"({"cmd":"transcribe","lang":"en"})", bad_command("missing field `audio`")},
      {R"({"cmd":"load","model":"a","model":"b"})", bad_command("duplicate field `model`")},
      {R"({"cmd":"bench","seconds":1,"seconds":2})", bad_command("duplicate field `seconds`")},
      {R"({"cmd":"load","model":5})", bad_command("invalid type: integer `5`, expected a string")},
      {R"({"cmd":"load","model":{}})", bad_command("invalid type: map, expected a string")},
      {R"({"cmd":"load","model":null})", bad_command("invalid type: null, expected a string")},
      {R"({"cmd":"load","model":"m","threads":1.5})",
       bad_command("invalid type: floating point `1.5`, expected i32")},
      {R"({"cmd":"load","model":"m","threads":4e0})",
       bad_command("invalid type: floating point `4.0`, expected i32")},
      {R"({"cmd":"load","model":"m","threads":2147483648})",
       bad_command("invalid value: integer `2147483648`, expected i32")},
      {R"({"cmd":"load","model":"m","threads":-2147483649})",
       bad_command("invalid value: integer `-2147483649`, expected i32")},
      {R"({"cmd":"load","model":"m","threads":"4"})",
       bad_command("invalid type: string \"4\", expected i32")},
      {R"({"cmd":"bench","seconds":"5"})", bad_command("invalid type: string \"5\", expected f32")},
      {R"({"cmd":"bench","seconds":true})",
       bad_command("invalid type: boolean `true`, expected f32")},
      {R"({"cmd":"transcribe","audio":"a","full_window":null})",
       bad_command("invalid type: null, expected a boolean")},
      {R"({"cmd":"transcribe","audio":"a","lang":7})",
       bad_command("invalid type: integer `7`, expected a string")},
      {R"({"cmd":"transcribe","audio":["a"]})",
       bad_command("invalid type: sequence, expected a string")},
      // Valid commands: the tag may come last, unknown keys are ignored, and
      // transcribe reports the missing model before the missing file.
      {R"({"cmd":"bench"})", failure(kNoModel)},
      {R"({"cmd":"bench"}   )", failure(kNoModel)},
      {R"(  {"seconds":1,"cmd":"bench"})", failure(kNoModel)},
      {R"({"cmd":"bench","x":1,"y":[1,{"z":null}],"seconds":null})", failure(kNoModel)},
      {R"({"c\u006dd":"bench"})", failure(kNoModel)},
      {R"({"cmd":"transcribe","audio":"/nonexistent/rec.f32"})", failure(kNoModel)},
      {R"({"cmd":"load","model":"/nonexistent/model.bin"})", failure(kLoadFailed)},
      {R"({"cmd":"load","model":"a\u0000b"})",
       failure("Не удалось загрузить модель: A null byte was detected in a user-provided string. "
               "Index: 1")},
  };
  HelperProcess h(VOICE_HELPER_SSE);
  for (const auto& c : cases) EXPECT_EQ(h.ask(c.line), c.answer) << "line: " << c.line;
  // The input has to be closed first. A helper still waiting for commands would keep its output
  // open, and rest_of_output would then run until its limit.
  h.close_input();
  // An extra answer to the last line would be left over here. One to an earlier line would already
  // have shifted the answers that follow it.
  EXPECT_EQ(h.rest_of_output(), "");
  EXPECT_EQ(h.wait_exit(), 0);
}

TEST(VoiceProtocol, BlankLinesGetNoAnswer) {
  HelperProcess h(VOICE_HELPER_SSE);
  h.write(
      "\n   \n\t\t\n\r\n\xC2\xA0\n\xE3\x80\x80 \n");  // includes no-break and ideographic spaces
  // ask() returns the first line the helper writes, so an answer to one of the blank lines would
  // turn up here in place of this one.
  EXPECT_EQ(h.ask(R"({"cmd":"bench"})"), failure(kNoModel));
  h.close_input();
  EXPECT_EQ(h.rest_of_output(), "");
  EXPECT_EQ(h.wait_exit(), 0);
}

TEST(VoiceProtocol, LineEndingsAndEndOfInput) {
  const std::string bench = R"({"cmd":"bench"})";
  const std::string answer = failure(kNoModel) + "\n";
  // The output is compared as a whole, line feeds included. A last line without a line feed is
  // still answered, and its answer still ends in one. Bytes that are not UTF-8 stop the loop
  // without an answer, so the valid command after them gets none either, yet the exit code stays
  // 0.
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"CRLF", bench + "\r\n" + bench + "\r\n", answer + answer},
      {"last line without line feed", bench + "\n" + bench, answer + answer},
      {"carriage return before the end of input", bench + "\r", answer},
      {"no input at all", "", ""},
      {"line that is not UTF-8 ends the loop", "\xFF\xFE\n" + bench + "\n", ""},
      {"invalid UTF-8 after a valid line", bench + "\n{\"cmd\":\"\xC3\"}\n" + bench + "\n", answer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HelperProcess h(VOICE_HELPER_SSE);
    h.write(c.input);
    h.close_input();
    EXPECT_EQ(h.rest_of_output(), c.output);
    EXPECT_EQ(h.wait_exit(), 0);
  }
}

TEST(VoiceProtocol, OverlongLinesAreRefusedAndTheLoopGoesOn) {
  const std::string bench = R"({"cmd":"bench"})";
  const std::string too_long = failure("Плохая команда: строка длиннее 1 МиБ") + "\n";
  // 3 MiB, or 3145728 bytes, is three times the limit. A reader that cut the line into pieces of
  // the limit's size would give several answers where one is expected.
  const std::string huge(3 << 20, 'x');
  // The line of exactly 1048576 bytes is made of spaces: it is accepted, counts as blank and gets
  // no answer, so only the command after it appears in the output. Had it been refused, the
  // too-long answer would come first.
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"long line, then a command", huge + "\n" + bench + "\n",
       too_long + failure(kNoModel) + "\n"},
      {"long last line without line feed", bench + "\n" + huge,
       failure(kNoModel) + "\n" + too_long},
      {"exactly at the limit is read", std::string(1 << 20, ' ') + "\n" + bench + "\n",
       failure(kNoModel) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HelperProcess h(VOICE_HELPER_SSE);
    // The long inputs exceed what a pipe normally holds, so this write blocks until the helper has
    // consumed most of them. The unread answers are short and fit in the output pipe, so the two
    // sides do not wait for each other.
    h.write(c.input);
    h.close_input();
    EXPECT_EQ(h.rest_of_output(), c.output);
    EXPECT_EQ(h.wait_exit(), 0);
  }
}

// ---------------------------------------------------------------------------
// With generated tiny-shaped models, on both builds.

class VoiceModel : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs before each test of the suite. A skip here also keeps the test body from running, so the
  // bodies need no processor check of their own.
  void SetUp() override {
    if (GetParam() == VOICE_HELPER_AVX2 && !cpu_runs_avx2_build())
      GTEST_SKIP() << "this processor cannot run the AVX2 build";
    write_samples(dir_ / "tone.f32", tone(1.0));
  }
  // Only joins the path and does not look at the disk, so it also serves to name a file that does
  // not exist.
  std::string audio(const char* name) const { return (dir_ / name).string(); }

  // Every test gets its own folder, because the framework builds a new fixture object for each
  // one.
  TempDir dir_;
};

TEST_P(VoiceModel, LoadTranscribeAndBenchAnswerWithTheirTimes) {
  HelperProcess h(GetParam());
  // Without "threads", as Vantle sends it: the helper picks its own count.
  expect_success(timed_ask(h, json{{"cmd", "load"}, {"model", VOICE_MODEL_A}}.dump()), false);

  // Sent after the load on the same process: the model lives in the helper between commands, and
  // transcribe names only the audio.
  const Timed t = timed_ask(h, transcribe_line(audio("tone.f32")));
  expect_success(t, true);
  expect_text_from_model(t.raw, kSaysA);

  const json options = {{"cmd", "transcribe"},
                        {"audio", audio("tone.f32")},
                        {"lang", "de"},
                        {"prompt", "Guten Tag."}};
  // Only the shape of the answer is checked here; the point is that another language and a prompt
  // are accepted.
  expect_success(timed_ask(h, options.dump()), true);

  const Timed b = timed_ask(h, R"({"cmd":"bench"})");
  expect_success(b, false);
  // A bench answer has no text to compare, so a time of at least 1 ms is the sign that the model
  // really ran.
  EXPECT_GE(json::parse(b.raw)["ms"].get<long>(), 1) << "five seconds of audio cannot take no time";

  h.close_input();
  EXPECT_EQ(h.rest_of_output(), "");
  EXPECT_EQ(h.wait_exit(), 0);
}

// Model B's word after the second load shows that it replaced A, and the same word after the
// failed load shows that B was kept. Loading A again at the end proves that a refused load does
// not block later ones.
TEST_P(VoiceModel, ALoadReplacesTheModelAndAFailedLoadKeepsIt) {
  HelperProcess h(GetParam());
  expect_success(timed_ask(h, load_line(VOICE_MODEL_A)), false);
  expect_success(timed_ask(h, load_line(VOICE_MODEL_B)), false);
  expect_text_from_model(h.ask(transcribe_line(audio("tone.f32"))), kSaysB);

  EXPECT_EQ(h.ask(load_line(audio("missing.bin"))), failure(kLoadFailed));
  expect_text_from_model(h.ask(transcribe_line(audio("tone.f32"))), kSaysB);

  expect_success(timed_ask(h, load_line(VOICE_MODEL_A)), false);
  expect_text_from_model(h.ask(transcribe_line(audio("tone.f32"))), kSaysA);
}

// Language detection and the full window both run the encoder over 30 s.
TEST(VoiceModelAvx2, AutomaticLanguageAndFullWindow) {
  if (!cpu_runs_avx2_build()) GTEST_SKIP() << "this processor cannot run the AVX2 build";
  TempDir dir;
  write_samples(dir / "tone.f32", tone(1.0));
  const std::string audio = (dir / "tone.f32").string();
  HelperProcess h(VOICE_HELPER_AVX2);
  expect_success(timed_ask(h, load_line(VOICE_MODEL_A)), false);
  // Without "lang" the helper detects the language itself, unlike the commands made by
  // transcribe_line.
  const Timed automatic = timed_ask(h, json{{"cmd", "transcribe"}, {"audio", audio}}.dump());
  expect_success(automatic, true);
  expect_text_from_model(automatic.raw, kSaysA);
  // Null for "lang" and "prompt" is accepted like a missing key, whereas null for "full_window" is
  // refused in the protocol cases above.
  expect_success(timed_ask(h, json{{"cmd", "transcribe"},
                                   {"audio", audio},
                                   {"lang", nullptr},
                                   {"prompt", nullptr},
                                   {"full_window", true}}
                                  .dump()),
                 true);
  // Language detection needs more than a few samples.
  write_file(dir / "ten.f32", std::string(10, '\0'));
  // Ten bytes are two whole samples. With the language fixed, a file of the same size succeeds
  // with an empty text, as SampleFilesOfEveryLength shows, so this failure comes from the
  // detection step.
  EXPECT_EQ(h.ask(json{{"cmd", "transcribe"}, {"audio", (dir / "ten.f32").string()}}.dump()),
            failure("Generic whisper error. Varies depending on the function. Error code: -3"));
}

INSTANTIATE_TEST_SUITE_P(Builds, VoiceModel, ::testing::Values(VOICE_HELPER_SSE, VOICE_HELPER_AVX2),
                         [](const auto& info) {
                           // Becomes the suffix of the test name, as in
                           // Builds/VoiceModel.LoadTranscribeAndBenchAnswerWithTheirTimes/sse. The
                           // framework allows only letters, digits and underscores there, so the
                           // path itself could not be used.
                           return std::string(info.param == VOICE_HELPER_SSE ? "sse" : "avx2");
                         });

// A sample takes four bytes and a remainder is dropped: 10 bytes give two samples, 4 give one and
// 3 give none. Files without a whole sample are an error, while one sample is already a success
// with no text.
TEST(VoiceHelper, SampleFilesOfEveryLength) {
  TempDir dir;
  write_file(dir / "ten.f32", std::string(10, '\0'));  // two samples, two bytes left over
  write_file(dir / "four.f32", std::string(4, '\0'));
  write_file(dir / "three.f32", std::string(3, '\0'));
  write_file(dir / "empty.f32", "");
  write_samples(dir / "tone.f32", tone(1.0));
  std::filesystem::create_directory(dir / "folder.f32");

  HelperProcess h(fast_helper());
  expect_success(timed_ask(h, load_line(VOICE_MODEL_A)), false);
  // Under 100 ms of audio the recogniser returns no segments: success, no text.
  for (const char* name : {"ten.f32", "four.f32"}) {
    const Timed a = timed_ask(h, transcribe_line((dir / name).string()));
    expect_success(a, true);
    EXPECT_EQ(text_of(a.raw), "");
  }
  // Three bytes hold no whole sample, so the answer is the same as for the empty file below.
  EXPECT_EQ(h.ask(transcribe_line((dir / "three.f32").string())), failure(kEmpty));
  EXPECT_EQ(h.ask(transcribe_line((dir / "empty.f32").string())), failure(kEmpty));
  EXPECT_EQ(h.ask(transcribe_line((dir / "missing.f32").string())),
            failure("No such file or directory (os error 2)"));
  // Linux lets a directory be opened for reading and fails only when it is read, with error 21.
  EXPECT_EQ(h.ask(transcribe_line((dir / "folder.f32").string())),
            failure("Is a directory (os error 21)"));
  // The JSON escape is valid and decodes to a real NUL byte, so the command is read without
  // complaint and the refusal comes from the file name.
  EXPECT_EQ(h.ask(R"({"cmd":"transcribe","audio":"a\u0000b"})"),
            failure("file name contained an unexpected NUL byte"));
  // The model survives every failed recognition.
  expect_text_from_model(h.ask(transcribe_line((dir / "tone.f32").string())), kSaysA);
}

// Lengths become samples at 16000 a second: 0.25 s gives 4000, and 200000 s gives 3200000000,
// which is over the 32-bit limit of 2147483647. A negative length counts as no samples, and 1e30
// is held at the largest 64-bit number, as the expected message shows. Null means the same as
// leaving the key out.
TEST(VoiceHelper, BenchLengths) {
  const struct {
    std::string line;
    std::string error;  // empty: success
  } cases[] = {
      {R"({"cmd":"bench"})", ""},
      {R"({"cmd":"bench","seconds":null})", ""},
      {R"({"cmd":"bench","seconds":0.25})", ""},
      {R"({"cmd":"bench","seconds":0})", kEmpty},
      {R"({"cmd":"bench","seconds":-3})", kEmpty},
      {R"({"cmd":"bench","seconds":0.00001})", kEmpty},  // 0.16 samples truncate to none
      {R"({"cmd":"bench","seconds":1e30})",
       "Слишком длинная запись: 18446744073709551615 отсчётов (не больше 2147483647)"},
      {R"({"cmd":"bench","seconds":200000})",
       "Слишком длинная запись: 3200000000 отсчётов (не больше 2147483647)"},
  };
  // One process serves all the cases, so the refusals in the list also have to leave the loop and
  // the model usable for the entries after them.
  HelperProcess h(fast_helper());
  expect_success(timed_ask(h, load_line(VOICE_MODEL_A)), false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Timed a = timed_ask(h, c.line);
    if (c.error.empty())
      expect_success(a, false);
    else
      EXPECT_EQ(a.raw, failure(c.error));
  }
}

TEST(VoiceHelper, BenchBufferThatCannotBeAllocatedIsAnError) {
  // Either limit lies well below the 6.4 GB asked for later, yet leaves room for the model.
  // AddressSanitizer reserves a huge range of addresses for itself and cannot start under an
  // address-space limit, so that build gets a cap on single allocations instead, with null
  // returned when it is exceeded.
  HelperLimits limits;
  if (VOICE_HELPER_ASAN)
    limits.env.push_back("ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=2048");
  else
    limits.address_space = size_t{3} << 30;
  HelperProcess h(fast_helper(), limits);
  expect_success(timed_ask(h, load_line(VOICE_MODEL_A)), false);
  // 100,000 s is 1.6e9 samples: 6.4 GB.
  EXPECT_EQ(h.ask(R"({"cmd":"bench","seconds":100000})"),
            failure("Не удалось выделить память под 1600000000 отсчётов"));
  // After the failed allocation the same process still has its model and can run a bench of
  // ordinary size.
  expect_success(timed_ask(h, R"({"cmd":"bench","seconds":1})"), false);
}

// A load with 0 or -4 threads succeeds, and the count is refused only when a recognition needs it.
// The last load, with 3 threads, shows that a new load replaces the unusable count without
// restarting the helper.
TEST(VoiceHelper, ThreadCountIsTakenAsGivenButRecognitionNeedsOne) {
  TempDir dir;
  write_samples(dir / "tone.f32", tone(1.0));
  const std::string audio = (dir / "tone.f32").string();
  HelperProcess h(fast_helper());
  for (int threads : {0, -4}) {
    SCOPED_TRACE(threads);
    expect_success(
        timed_ask(h, json{{"cmd", "load"}, {"model", VOICE_MODEL_A}, {"threads", threads}}.dump()),
        false);
    EXPECT_EQ(h.ask(transcribe_line(audio)),
              failure("Число потоков должно быть не меньше 1, задано " + std::to_string(threads)));
  }
  expect_success(
      timed_ask(h, json{{"cmd", "load"}, {"model", VOICE_MODEL_A}, {"threads", 3}}.dump()), false);
  expect_text_from_model(h.ask(transcribe_line(audio)), kSaysA);
}

// A damaged model is refused at load; the helper keeps the model it had and
// answers the next command.
TEST(VoiceHelper, DamagedModelsAreRefused) {
  TempDir dir;
  write_samples(dir / "tone.f32", tone(1.0));
  namespace fs = std::filesystem;
  const fs::path model = VOICE_MODEL_A;
  const uintmax_t size = fs::file_size(model);
  // The cuts and patched offsets below assume a full-sized model. In a much smaller file, a cut at
  // 100 KiB could land in another section or even lengthen the file.
  ASSERT_GT(size, 70u << 20);
  const fs::path path = dir / "damaged.bin";

  // Starts from a fresh copy each time, so damages do not add up. Overwriting must be allowed
  // because all of them use the same path.
  auto cut = [&](uintmax_t length) {
    fs::copy_file(model, path, fs::copy_options::overwrite_existing);
    fs::resize_file(path, length);
  };
  // Replaces four bytes at an offset counted from the start of the file, leaving the length as it
  // was. Opening for both reading and writing matters: writing alone would empty the copy.
  auto patch_int = [&](std::streamoff offset, int32_t v) {
    fs::copy_file(model, path, fs::copy_options::overwrite_existing);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(&v), 4);
  };
  // The last tensor the generator writes: 16 header bytes, its name, 384 floats.
  const std::string last = "decoder.blocks.3.cross_attn.out.bias";
  // The name has 36 characters, so the record takes 16 + 36 + 1536 = 1588 bytes. It must match
  // what the generator writes, or the cut would leave part of a tensor instead of removing exactly
  // one.
  const uintmax_t last_record = 16 + last.size() + 384 * 4;
  // Takes the record from the intact model and adds it to a full copy. The result is 1588 bytes
  // longer and well formed up to its end, with one tensor name occurring twice.
  auto append_last_again = [&] {
    std::ifstream in(model, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - last_record));
    std::string record(last_record, '\0');
    in.read(record.data(), static_cast<std::streamsize>(record.size()));
    fs::copy_file(model, path, fs::copy_options::overwrite_existing);
    std::ofstream(path, std::ios::binary | std::ios::app) << record;
  };
  // The fixed seed gives the same megabyte of noise on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string noise(1 << 20, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());

  // The functions run later, one per turn of the loop, and each rewrites path before the load.
  // They capture local variables by reference, so the list must not outlive this test. The patched
  // offsets fall within the 48 header bytes kept by the first case; 7 heads, for example, do not
  // divide a state of 384.
  const std::vector<std::pair<std::string, std::function<void()>>> damages = {
      {"header only", [&] { cut(48); }},
      {"cut in the mel filters", [&] { cut(1024); }},
      {"cut in the vocabulary", [&] { cut(100 * 1024); }},
      {"cut in the tensors", [&] { cut(size / 2); }},
      {"one byte short", [&] { cut(size - 1); }},
      {"last tensor missing", [&] { cut(size - last_record); }},
      {"a tensor twice", append_last_again},
      {"garbage", [&] { write_file(path, noise); }},
      {"magic then garbage", [&] { write_file(path, "lmgg" + noise); }},
      {"unknown weight type", [&] { patch_int(44, 5); }},
      {"heads that do not divide the state", [&] { patch_int(16, 7); }},
      {"mel count unlike the filters", [&] { patch_int(40, 81); }},
      {"audio context not 1500", [&] { patch_int(8, 3000); }},
      {"a million layers", [&] { patch_int(20, 1000000); }},
      {"vocabulary too small", [&] { patch_int(4, 100); }},
  };
  const std::string blip = (dir / "blip.f32").string();
  write_file(blip, std::string(4, '\0'));
  HelperProcess h(fast_helper());
  expect_success(timed_ask(h, load_line(VOICE_MODEL_A)), false);
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    damage();
    EXPECT_EQ(h.ask(load_line(path.string())), failure(kLoadFailed));
    // Still answering, still with a model (a sample too short to decode is cheap).
    EXPECT_EQ(text_of(h.ask(transcribe_line(blip))), "");
  }
  // The short sample in the loop never reaches the model's weights, so a full recognition is
  // needed to show that model A still works after all the refusals.
  expect_text_from_model(h.ask(transcribe_line((dir / "tone.f32").string())), kSaysA);

  // Vocabulary and filters intact but no tensors at all: the library would take
  // this for an empty test model and run on uninitialised weights.
  const auto empty = dir / "no-tensors.bin";
  // This has to stop the test on failure. If the generator wrote no file, the load below would be
  // refused with the very same message and the check would pass without testing anything.
  ASSERT_EQ(
      std::system((std::string(VOICE_MAKE_MODEL) + " " + empty.string() + " --tensors 0").c_str()),
      0);
  EXPECT_EQ(h.ask(load_line(empty.string())), failure(kLoadFailed));
  expect_text_from_model(h.ask(transcribe_line((dir / "tone.f32").string())), kSaysA);

  h.close_input();
  EXPECT_EQ(h.wait_exit(), 0);
}

// Real speech, only when a real model file is named by VANTLE_VOICE_MODEL.
TEST(VoiceSpeech, RecognisesSpokenEnglish) {
  const char* model = std::getenv("VANTLE_VOICE_MODEL");
  // An empty value counts as unset, so the test is skipped rather than failed on a load with an
  // empty path.
  if (model == nullptr || *model == '\0')
    GTEST_SKIP() << "set VANTLE_VOICE_MODEL to a real whisper model file";
  TempDir dir;
  const auto wav = dir / "speech.wav", raw = dir / "speech.f32";
  // espeak-ng speaks the sentence into a WAV file, and sox turns it into headerless 16 kHz mono
  // 32-bit floats, the form the helper reads. Joined by &&, the command fails if either program
  // does. The quotes keep a temporary path with spaces in one piece.
  const std::string make = "espeak-ng -v en -s 140 -w '" + wav.string() +
                           "' 'Hello world. The weather is nice today.'" + " && sox '" +
                           wav.string() + "' -r 16000 -c 1 -b 32 -e floating-point -t raw '" +
                           raw.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << "needs espeak-ng and sox";

  HelperProcess h(fast_helper());
  expect_success(timed_ask(h, load_line(model)), false);
  const Timed t =
      timed_ask(h, json{{"cmd", "transcribe"}, {"audio", raw.string()}, {"lang", "en"}}.dump());
  expect_success(t, true);
  std::string text = text_of(t.raw);
  // Lower case makes the search independent of how the model writes capitals. The cast matters
  // because tolower is undefined for negative values, which bytes outside ASCII can have as plain
  // char.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Two single words are looked for instead of the whole sentence, so differences in punctuation
  // or in the other words do not fail the test.
  EXPECT_NE(text.find("hello"), std::string::npos) << text;
  EXPECT_NE(text.find("weather"), std::string::npos) << text;
}

}  // namespace
