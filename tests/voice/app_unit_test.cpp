// The main program's side of dictation without the helper: the pieces of
// recognition, the request loop against scripted helpers, capture and the
// cloud request.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "config/credentials.h"
#include "support/fake_host.h"
#include "support/serving.h"
#include "util/tr.h"
#include "voice/capture.h"
#include "voice/cloud.h"
#include "voice/dictation.h"
#include "voice/engine.h"

namespace vantle::voice {
namespace {

using namespace std::chrono_literals;

// Three ways of conversion: 48 kHz averages groups of three, other rates interpolate between
// neighbouring samples, and 16 kHz passes through unchanged.
TEST(Resample, RatesAndLengths) {
  std::vector<float> in48(48001);
  for (std::size_t i = 0; i < in48.size(); ++i) in48[i] = static_cast<float>(i % 3);
  auto out48 = resample_to_16k(in48, 48000);
  // 48,001 samples make 16,000 full groups and one leftover sample, which becomes an output sample
  // of its own instead of being lost.
  ASSERT_EQ(out48.size(), 16001u);
  EXPECT_FLOAT_EQ(out48[0], 1.0f);             // mean of 0, 1, 2
  EXPECT_FLOAT_EQ(out48.back(), in48.back());  // the single leftover sample

  std::vector<float> in44(44100);
  // On a ramp each sample equals its index, so an interpolated output equals the input position it
  // was taken from.
  for (std::size_t i = 0; i < in44.size(); ++i) in44[i] = static_cast<float>(i);
  auto out44 = resample_to_16k(in44, 44100);
  ASSERT_EQ(out44.size(), 16000u);
  // The step is 44100 / 16000 = 2.75625 inputs per output, which puts the last output at 15,999 ×
  // 2.75625 = 44,097.24.
  double p = 15999 * (44100.0 / 16000.0);
  EXPECT_EQ(static_cast<std::size_t>(p), 44097u);
  EXPECT_NEAR(out44.back(), p, 1e-2);  // between inputs 44,097 and 44,098

  std::vector<float> in8 = {0.0f, 1.0f, 2.0f};
  auto out8 = resample_to_16k(in8, 8000);
  // At 8 kHz the step is half an input. Output 1 lies midway between 0 and 1, output 4 falls on
  // the last input, and output 5, at position 2.5, has no right neighbour and holds the last
  // value.
  ASSERT_EQ(out8.size(), 6u);
  EXPECT_FLOAT_EQ(out8[1], 0.5f);
  EXPECT_FLOAT_EQ(out8[4], 2.0f);
  EXPECT_FLOAT_EQ(out8[5], 2.0f);

  EXPECT_EQ(resample_to_16k(in8, 16000), in8);
}

TEST(Silence, ShortOrQuietIsNothing) {
  // The shortest usable recording is 5333 samples, a third of a second at 16 kHz (16000 / 3,
  // rounded down). One sample less counts as silence however loud it is.
  EXPECT_TRUE(sounds_silent(std::vector<float>(5332, 0.9f)));
  EXPECT_FALSE(sounds_silent(std::vector<float>(5333, 0.9f)));
  EXPECT_TRUE(sounds_silent(std::vector<float>(16000, 0.0099f)));
  std::vector<float> nan(16000, std::nanf(""));
  // A single real sample among NaNs must still be heard: broken samples may neither hide the sound
  // nor count as sound.
  nan[7] = 0.5f;
  EXPECT_FALSE(sounds_silent(nan));
}

// The comparison is exact, so "RU" is unknown. An unknown value becomes the language of the
// interface, which is why the same fallback gives "en" first and "ru" after set_english(false).
TEST(Language, OnlyTheThreeKnownValuesPass) {
  set_english(true);
  EXPECT_EQ(normalize_voice_lang("ru"), "ru");
  EXPECT_EQ(normalize_voice_lang("auto"), "auto");
  EXPECT_EQ(normalize_voice_lang("RU"), "en");
  EXPECT_EQ(normalize_voice_lang(""), "en");
  set_english(false);
  EXPECT_EQ(normalize_voice_lang("de"), "ru");
}

TEST(Recommendation, Table) {
  set_english(true);
  struct Case {
    // The measured time of the base model, or nothing if it was not measured. A measurement
    // decides by time, with 277 and 657 ms as the last values for turbo and small. Turbo also
    // needs 16.0 in the third machine field: 15.9 turns a fast 200 ms into small. Without a
    // measurement the machine's facts decide alone.
    std::optional<std::uint64_t> ms;
    MachineFacts m;
    const char* id;
  } cases[] = {
      {277, {4, true, 16.0}, "turbo"},
      {278, {4, true, 16.0}, "small"},
      {657, {4, true, 4}, "small"},
      {658, {4, true, 4}, "base"},
      {200, {4, true, 15.9}, "small"},
      {4001, {16, true, 64}, "base"},
      {std::nullopt, {8, true, 8.0}, "small"},
      {std::nullopt, {7, true, 8.0}, "base"},
      {std::nullopt, {64, false, 128}, "base"},
      {std::nullopt, {0, true, 64}, "base"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(recommend_voice_model(c.ms, c.m).id, c.id) << (c.ms ? *c.ms : 0);
  // 4000 and 4001 ms both print as 4.0 s, but the advice to use the cloud starts above 4000, so
  // the decision is made on the exact value and not on the rounded one.
  EXPECT_EQ(recommend_voice_model(4000, {}).reason,
            "Measured: base recognizes 5 seconds of speech in 4.0 s");
  EXPECT_EQ(
      recommend_voice_model(4001, {}).reason,
      "Measured: base recognizes 5 seconds of speech in 4.0 s — the cloud is better for this PC");
  EXPECT_EQ(recommend_voice_model(std::nullopt, {8, false, 8}).reason,
            "CPU without AVX2 — use base or the cloud");
  EXPECT_DOUBLE_EQ(round_one_decimal(15.96), 16.0);
  // A half goes up: 7.25 × 10 = 72.5 becomes 73, so 7.3. Rounding halves to even would give 7.2.
  EXPECT_DOUBLE_EQ(round_one_decimal(7.25), 7.3);
}

// A helper scripted line by line: each request gets the next answer; "hang"
// answers nothing until the helper is killed, "exit" ends the output.
class ScriptedChild : public platform::PipedChild {
 public:
  explicit ScriptedChild(std::deque<std::string> answers, std::vector<std::string>* sent)
      : answers_(std::move(answers)), sent_(sent) {}
  Status write_all(const std::string& bytes) override {
    std::lock_guard lk(mu_);
    // The list belongs to the caller and may be null, in which case nothing is noted.
    if (sent_) sent_->push_back(bytes);
    return {};
  }
  Result<std::string> read_line(std::size_t limit) override {
    std::unique_lock lk(mu_);
    // An empty string stands for the end of the helper's output. A script that has run out
    // therefore looks like a helper that has exited.
    if (answers_.empty()) return std::string();
    std::string a = std::move(answers_.front());
    answers_.pop_front();
    if (a == "hang") {
      // Waiting releases the lock, which terminate_and_wait() needs to set the flag. Holding it
      // here would leave both threads stuck.
      cv_.wait(lk, [&] { return killed_; });
      return std::string();
    }
    if (a == "exit") return std::string();
    // A line longer than the limit is cut and so loses its line feed, which lets the caller tell
    // it from a complete answer.
    return a.substr(0, std::min(limit, a.size()));
  }
  void close_pipes() override {}
  // Wakes a reader stuck in "hang". The flag is set under the lock, so the wake-up cannot slip in
  // between the reader's check and its wait.
  void terminate_and_wait() override {
    std::lock_guard lk(mu_);
    killed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool killed_ = false;
  std::deque<std::string> answers_;
  std::vector<std::string>* sent_;
};

SteadyClock real_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

TEST(HelperRequest, AnswersMapToResultsAndTexts) {
  set_english(true);
  // The 19 bytes are the JSON around the filler: 16 before it and 3 after it, the line feed
  // included. The whole line is thus exactly 512 KiB.
  const std::string exact = R"({"ok":true,"t":")" + std::string(524288 - 19, 'x') + "\"}\n";
  ASSERT_EQ(exact.size(), 524288u);
  const std::string over = R"({"ok":true,"t":")" + std::string(524289 - 19, 'x') + "\"}\n";
  struct Case {
    const char* name;
    std::string answer;
    // No value means that the request must succeed. A reply counts as success just when "ok" is
    // the boolean true, so an empty object and the string "true" both fail.
    std::optional<std::string> error;
  } cases[] = {
      {"ok", "{\"ok\":true,\"text\":\"hi\"}\n", std::nullopt},
      {"empty object", "{}\n", "Ошибка распознавания"},
      {"error text", "{\"ok\":false,\"error\":\"x\"}\n", "x"},
      {"ok as a string", "{\"ok\":\"true\"}\n", "Ошибка распознавания"},
      {"helper exits", "exit", "Invalid speech recognition response"},
      {"no line feed", "{\"ok\":true}", "Invalid speech recognition response"},
      {"exactly the limit", exact, std::nullopt},
      {"one byte over", over, "Invalid speech recognition response"},
      {"not JSON", "oops\n", "syntax error"},
  };
  for (const auto& c : cases) {
    SpeechEngine e(std::make_unique<ScriptedChild>(std::deque<std::string>{c.answer}, nullptr),
                   "base", real_clock());
    auto r = e.request(json{{"cmd", "bench"}}, 5s);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      // The parser's own message is passed on. Its wording belongs to the JSON library, so the
      // test looks for the position in it and not for the full text.
      if (std::string(c.name) == "not JSON")
        EXPECT_NE(r.error().find("line 1"), std::string::npos) << r.error();
      else
        EXPECT_EQ(r.error(), *c.error) << c.name;
    }
  }
}

TEST(HelperRequest, AHangingHelperTimesOutAndStopsCleanly) {
  set_english(true);
  SpeechEngine e(std::make_unique<ScriptedChild>(std::deque<std::string>{"hang"}, nullptr), "base",
                 real_clock());
  // The request gives up at its own deadline, although the read it started is still blocked and no
  // answer will come.
  auto r = e.request(json{{"cmd", "bench"}}, 200ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Speech recognition did not respond in time");
}  // the destructor kills the helper, which ends the worker's read

TEST(HelperRequest, OnlyJsonAnswersCountAsUse) {
  // Held by a shared pointer because the clock's function keeps its own copy, so the test can move
  // the time the engine sees.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(
      std::chrono::steady_clock::time_point{});
  SteadyClock clock = [now] { return *now; };
  EngineSlot slot;
  slot.engine = std::make_unique<SpeechEngine>(
      std::make_unique<ScriptedChild>(std::deque<std::string>{"{\"ok\":true}\n", "exit"}, nullptr),
      "base", clock);
  *now += 100s;
  // The order of the script matters: this request takes the good answer, and the next one finds
  // the output ended.
  ASSERT_TRUE(slot.engine->request(json::object(), 5s));  // used at 100 s
  *now += 100s;
  // The failed request comes at 200 s. If it counted as use, the engine would be just 501 s idle
  // at the last check and would be kept, so the test would fail there.
  ASSERT_FALSE(slot.engine->request(json::object(), 5s));  // not an answer: no use
  // 200 + 500 = 700 s on the clock, 600 s after the use at 100 s. The limit itself still keeps the
  // engine, and one second more stops it.
  stop_if_idle(slot, *now + 500s);                         // exactly 600 s after the use
  EXPECT_TRUE(slot.engine);
  stop_if_idle(slot, *now + 501s);
  EXPECT_FALSE(slot.engine);
}

TEST(HelperPath, BuildByProcessorAndMissingFile) {
  set_english(true);
  test::TempDir dir;
  // The flag picks the build, false for sse and true for avx2. A missing file is reported with its
  // full path, so the user can see what is absent.
  auto missing = helper_exe_path(dir.path(), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Not found: " + (dir.path() / "vantle-voice-sse").string());
  // An empty file is enough, as the lookup checks that the file exists and does not run it.
  test::write_file(dir / "vantle-voice-avx2", "");
  EXPECT_EQ(helper_exe_path(dir.path(), true).value(), dir.path() / "vantle-voice-avx2");
  EXPECT_EQ(helper_exe_path({}, true).error(), "bad exe path");
}

TEST(Capture, SamplesToMonoAndTheMeter) {
  std::vector<float> out;
  const std::int16_t i16[] = {-32768, 32767, 0, 0};
  // Two frames of two channels become two mono samples. The first averages -32768 / 32768 = -1
  // with 32767 / 32768, which leaves a value just below zero.
  append_mono(out, i16, 2, 2, platform::SampleFormat::I16, 100);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], (-1.0f + 32767.0f / 32768.0f) / 2);
  out.clear();
  const std::uint16_t u16[] = {0, 65535};
  append_mono(out, u16, 2, 1, platform::SampleFormat::U16, 100);
  // Unsigned samples are centred on 32768: 0 becomes -1, and 65535 becomes 32767 / 32768, or
  // 0.999969.
  EXPECT_FLOAT_EQ(out[0], -1.0f);
  EXPECT_NEAR(out[1], 0.999969f, 1e-6);
  const float f[] = {0.5f, 0.5f, 0.5f};
  // The cap applies to the whole buffer and not to one call. Two samples are already in it, so a
  // cap of 4 leaves room for two more.
  append_mono(out, f, 3, 1, platform::SampleFormat::F32, 4);  // the cap keeps two of three
  EXPECT_EQ(out.size(), 4u);

  const float nan[] = {std::nanf(""), std::nanf("")};
  // A window of NaNs must read as 0, since a NaN passed on would reach the level display.
  EXPECT_EQ(window_level(nan, 2), 0.0f);
  const float loud[] = {2.0f, -2.0f};
  EXPECT_EQ(window_level(loud, 2), 1.0f);
  const float quiet[] = {0.01f, 0.01f};
  // The meter multiplies by 6, so quiet speech is visible: 0.01 shows as 0.06, and anything loud
  // is held at 1.
  EXPECT_NEAR(window_level(quiet, 2), 0.06f, 1e-6);
}

// A microphone that delivers `blocks` of samples, then nothing.
class ScriptedMic : public platform::AudioCapture {
 public:
  bool present = true;
  platform::InputConfig cfg{2, 16000, platform::SampleFormat::F32, "F32"};
  std::vector<std::vector<float>> blocks;
  bool has_default_input() override { return present; }
  Result<platform::InputConfig> default_input_config() override { return cfg; }
  class Stream : public platform::InputStream {
   public:
    explicit Stream(std::thread t) : t_(std::move(t)) {}
    // Joins without a stop flag, so closing the stream waits until the script has been played to
    // its end. Keep the scripts short.
    ~Stream() override { t_.join(); }
    std::thread t_;
  };
  std::expected<std::unique_ptr<platform::InputStream>, StartError> start(
      const platform::InputConfig& c, DataCallback data, ErrorCallback) override {
    // The thread works on copies of the blocks and the channel count, so a test may change the
    // microphone while a stream is running.
    auto blocks_copy = blocks;
    std::uint16_t ch = c.channels;
    return std::make_unique<Stream>(std::thread([blocks_copy, data, ch] {
      for (const auto& b : blocks_copy) {
        // The callback takes a number of frames, not samples: 1600 stereo values are 800 frames.
        data(b.data(), b.size() / ch);
        std::this_thread::sleep_for(10ms);
      }
    }));
  }
};

TEST(Capture, LevelsThenZeroWhenTheDeviceFallsSilentAndTheRecordingOnStop) {
  ScriptedMic mic;
  mic.blocks = {std::vector<float>(1600, 0.5f),
                std::vector<float>(1600, 0.5f)};  // stereo: 800 frames each
  CaptureRequest req;
  req.result = std::make_shared<Handoff<CaptureResult>>();
  req.stop = std::make_shared<StopSignal>();
  std::mutex mu;
  std::vector<float> levels;
  // Levels come from the capturing thread while the test owns the list, hence the lock on both
  // sides.
  req.emit_level = [&](float l) {
    std::lock_guard lk(mu);
    levels.push_back(l);
  };
  std::thread t([&] { capture_microphone(mic, req); });
  // The blocks are out after some 20 ms. The rest of the pause lets the 150 ms without samples
  // pass, so the meter drops to zero before the stop.
  std::this_thread::sleep_for(600ms);
  req.stop->stop();
  t.join();
  auto rec = req.result->take_for(1s);
  ASSERT_TRUE(rec && *rec);
  EXPECT_EQ((*rec)->rate, 16000u);
  // The silence after the last block adds nothing: the recording holds what the device delivered
  // and is not padded to the time that passed.
  EXPECT_EQ((*rec)->samples.size(), 1600u);  // 2 × 800 mono samples
  std::lock_guard lk(mu);
  ASSERT_GE(levels.size(), 2u);
  EXPECT_EQ(levels.front(), 1.0f);  // 6 × 0.5, capped
  EXPECT_EQ(levels.back(), 0.0f);   // after 150 ms without samples
}

TEST(Capture, StartFailuresAreTheResult) {
  set_english(true);
  ScriptedMic mic;
  auto run = [&] {
    CaptureRequest req;
    req.result = std::make_shared<Handoff<CaptureResult>>();
    req.stop = std::make_shared<StopSignal>();
    // Called directly, with no thread and no stop signal: a failure to start has to return by
    // itself and leave its error in the result.
    capture_microphone(mic, req);
    auto r = req.result->take_for(1s);
    return r && !*r ? r->error() : std::string("no error");
  };
  mic.present = false;
  EXPECT_EQ(run(), "No microphone found");
  mic.present = true;
  mic.cfg.format = platform::SampleFormat::Other;
  // The message names the format as the device calls it, because the enum value Other could not
  // tell the user which one it was.
  mic.cfg.format_name = "I24";
  EXPECT_EQ(run(), "Microphone format I24 is not supported");
}

TEST(CloudRequest, WavAndMultipartLayout) {
  // Samples are clamped, scaled by 32767 and cut, not rounded: 0.99999 gives 32766.67 and so
  // 32766, bytes fe 7f. -1 becomes -32767, NaN becomes 0, and 7.0 is held at full scale. The
  // explicit length of 10 is needed because the expected bytes contain zeros.
  EXPECT_EQ(to_pcm16({1.0f, -1.0f, 0.99999f, std::nanf(""), 7.0f}),
            std::string("\xff\x7f\x01\x80\xfe\x7f\x00\x00\xff\x7f", 10));
  std::string wav = wav_file(std::vector<float>(3, 0.0f));
  // A 44-byte header and three samples of two bytes each. The RIFF size at offset 4 leaves out the
  // first 8 bytes, which gives 42.
  ASSERT_EQ(wav.size(), 50u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(static_cast<unsigned char>(wav[4]), 42u);  // 6 + 36
  EXPECT_EQ(wav.substr(36, 4), "data");
  // "auto" is not a language the service would know, so the field is left out and the service
  // detects the language itself.
  std::string body = multipart_body("B", "m", "auto", {});
  EXPECT_EQ(body.find("name=\"language\""), std::string::npos);
  // The closing boundary is 9 characters long and must be the very end of the body.
  EXPECT_EQ(body.rfind("\r\n--B--\r\n"), body.size() - 9);
  EXPECT_NE(multipart_body("B", "m", "ru", {}).find("name=\"language\"\r\n\r\nru\r\n"),
            std::string::npos);
}

TEST(CloudRequest, AddressNormalising) {
  EXPECT_EQ(parse_api_base_url("https://API.example.com/v1/").value(),
            "https://api.example.com/v1");
  // The default port goes, "." vanishes, ".." takes "b" with it, and the slashes at the end are
  // dropped. Two spellings of one address thus compare as equal.
  EXPECT_EQ(parse_api_base_url("https://x.org:443/a/./b/../c//").value(), "https://x.org/a/c");
  EXPECT_EQ(parse_api_base_url("http://localhost:8080").value(), "http://localhost:8080");
  // A query or a fragment, even an empty one, is refused, because the request path is appended to
  // the base address.
  EXPECT_FALSE(parse_api_base_url("https://x.org/v1?x=1"));
  EXPECT_FALSE(parse_api_base_url("https://x.org/v1#"));
  EXPECT_FALSE(parse_api_base_url("ftp://x.org"));
}

// A local recognition service. Its handler keeps the headers and form parts of the last request
// and answers with the status and text the test has set, or with an error that repeats the
// authorisation header. A test sets these before its call and reads the record under the lock.
class CloudService : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    server.Post(R"(/v1/audio/transcriptions)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lk(mu);
                  last_auth = req.get_header_value("Authorization");
                  last_type = req.get_header_value("Content-Type");
                  last_fields.clear();
                  for (const auto& [name, f] : req.files)
                    last_fields[name] = f.filename + "|" + f.content_type + "|" + f.content;
                  res.status = status;
                  if (echo_auth) {
                    ordered_json e;
                    e["error"]["message"] = "bad header Authorization: " + last_auth;
                    res.set_content(e.dump(), "application/json");
                    return;
                  }
                  res.set_content(answer, "application/json");
                });
    serving.start(server);
    cfg = config::default_config();
    cfg.voiceCloudBase = serving.url("/v1/");
    // The spaces are deliberate: the model name must arrive trimmed.
    cfg.voiceCloudModel = "  whisper-x  ";
  }
  // The server has to stop here. The lock and the strings its handler uses are declared after it,
  // so they would be destroyed while it was still running.
  void TearDown() override { serving.stop(); }
  httplib::Server server;
  test::Serving serving;
  std::mutex mu;
  std::string last_auth, last_type;
  std::map<std::string, std::string> last_fields;
  int status = 200;
  bool echo_auth = false;
  std::string answer = R"({"text":" привет "})";
  config::Config cfg;
  test::FakeCredentials creds;
};

TEST_F(CloudService, SendsTheRecordingAndReadsTheText) {
  auto r = transcribe_in_cloud(std::vector<float>(16000, 0.1f), cfg, "ru", &creds);
  ASSERT_TRUE(r) << r.error();
  // The text comes back as the service sent it, with its spaces. Trimming is not this function's
  // work.
  EXPECT_EQ(*r, " привет ");
  std::lock_guard lk(mu);
  EXPECT_EQ(last_auth, "");  // no key stored: no authorisation
  ASSERT_TRUE(last_type.starts_with("multipart/form-data; boundary=vantle"));
  std::string boundary = last_type.substr(last_type.find('=') + 1);
  // "vantle" and 16 more characters.
  EXPECT_EQ(boundary.size(), 22u);
  EXPECT_EQ(last_fields["model"], "||whisper-x");
  EXPECT_EQ(last_fields["response_format"], "||json");
  EXPECT_EQ(last_fields["language"], "||ru");
  EXPECT_EQ(last_fields["file"],
            "speech.wav|audio/wav|" + wav_file(std::vector<float>(16000, 0.1f)));
}

TEST_F(CloudService, StatusesAndAnswers) {
  struct Case {
    int status;
    std::string answer;
    // A "text" that is not a string counts as an empty text, not as an error. An error page that
    // is not JSON leaves the message after the status empty instead of showing the page.
    Result<std::string> want;
  } cases[] = {
      {401, R"({"error":{"message":"bad key"}})", fail(std::string("Cloud: error 401. bad key"))},
      {500, "<html>oops</html>", fail(std::string("Cloud: error 500. "))},
      {200, R"({"text":5})", std::string()},
      {200, "not json", fail(std::string("syntax error"))},
  };
  for (const auto& c : cases) {
    status = c.status;
    answer = c.answer;
    auto r = transcribe_in_cloud({0.1f}, cfg, "auto", &creds);
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.answer;
    if (r)
      EXPECT_EQ(*r, *c.want);
    else if (c.want.error() == "syntax error")
      EXPECT_NE(r.error().find("line 1"), std::string::npos) << r.error();
    else
      EXPECT_EQ(r.error(), c.want.error());
  }
}

TEST_F(CloudService, AKeyRidesAlongOnlyForItsOwnAddress) {
  auto entry = config::open_credential_entry(&creds, config::kVoiceService, cfg.voiceCloudPreset);
  ASSERT_TRUE(entry);
  // The key is bound to the server's address without the /v1/ path that the configuration has, so
  // the path does not take part in the match.
  ASSERT_TRUE(config::bind_secret(*entry, serving.url(), "sk-1"));
  ASSERT_TRUE(transcribe_in_cloud({0.1f}, cfg, "en", &creds));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(last_auth, "Bearer sk-1");
    // Cleared so that the header of this good request cannot be mistaken for one sent by the next.
    last_auth.clear();
  }
  ASSERT_TRUE(config::bind_secret(*entry, "https://other.example", "sk-2"));
  // The key now belongs to another address. The call fails as a whole instead of going out without
  // a key.
  auto r = transcribe_in_cloud({0.1f}, cfg, "en", &creds);
  ASSERT_FALSE(r);
  std::lock_guard lk(mu);
  EXPECT_TRUE(last_auth.empty());  // refused before any request
}

// An endpoint that echoes the request puts the key into its error message.
TEST_F(CloudService, AnErrorThatEchoesTheRequestHidesTheKey) {
  auto entry = config::open_credential_entry(&creds, config::kVoiceService, cfg.voiceCloudPreset);
  ASSERT_TRUE(entry);
  // The key is stored without "Bearer", so the word stays in the message and the key alone turns
  // into the mask.
  ASSERT_TRUE(config::bind_secret(*entry, serving.url(), "sk-echo-77"));
  status = 401;
  echo_auth = true;
  auto r = transcribe_in_cloud({0.1f}, cfg, "en", &creds);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cloud: error 401. bad header Authorization: Bearer ***");
}

TEST(CloudRequest, NotSetUpAndNoConnection) {
  set_english(true);
  test::FakeCredentials creds;
  config::Config cfg = config::default_config();
  // A model name of nothing but spaces counts as missing.
  cfg.voiceCloudModel = " ";
  EXPECT_EQ(transcribe_in_cloud({0.1f}, cfg, "en", &creds).error(),
            "Cloud recognition is not set up");
  cfg.voiceCloudModel = "m";
  // Port 1 on the loopback normally has no listener, so the connection is refused at once and the
  // test needs no network.
  cfg.voiceCloudBase = "http://127.0.0.1:1";
  auto r = transcribe_in_cloud({0.1f}, cfg, "en", &creds);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("No connection to the recognition service: ")) << r.error();
}

}  // namespace
}  // namespace vantle::voice
