// Dictation end to end against the real speech helper (generated models) and
// a loopback download server: load, transcribe, model switch, a killed
// helper, the idle stop, benchmark, delete and the checked download.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sodium.h>

#include <fstream>
#include <thread>

#include "platform/linux/piped_child.h"
#include "support/fake_host.h"
#include "support/loopback_tls.h"
#include "support/serving.h"
#include "util/tr.h"
#include "voice/module.h"
#include "voice/service.h"

namespace vantle::voice {
namespace {

using namespace std::chrono_literals;

// Returns the digest as 64 lower-case hex digits, the form the model rows in these tests carry.
// The 02 in the format keeps the leading zero of a small byte: 0x0a becomes "0a", not "a".
std::string sha256_of(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex;
  for (unsigned char b : d) hex += fmt::format("{:02x}", b);
  return hex;
}

// Reads a whole file in binary mode. The string is sized from the file first, and file_size throws
// for a missing path, so a lost file ends the test instead of comparing as empty. Both calls
// follow symlinks, which is how the linked models are read.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string s(std::filesystem::file_size(p), '\0');
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

// Children of this process running a speech helper.
std::vector<pid_t> helper_pids() {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    // Processes are the /proc entries whose names are all digits, so "self" or "meminfo" is
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the listing and this open. The line then stays empty, no bracket
    // is found below, and the entry is skipped.
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in brackets and may itself hold a ')', so the last one marks its
    // end. The kernel cuts this name to 15 characters: "vantle-voice-sse" shows as
    // "vantle-voice-ss", which is why a prefix is searched for and not the full name.
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(vantle-voice-") == std::string::npos) continue;
    int ppid = 0;
    char state;
    // Two characters past the bracket come the state letter and the parent's pid. The parent check
    // keeps out helpers of other test processes running at the same time. A zombie is already dead
    // but not yet waited for, so it does not count as a running helper.
    if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == getpid() &&
        state != 'Z')
      out.push_back(std::stoi(name));
  }
  return out;
}

// A microphone that plays a steady tone from its own thread, loud enough not to be taken for
// silence. It feeds sound faster than real time: 40 blocks of 2400 samples at 48 kHz are 2 s of
// audio, delivered in roughly 200 ms.
class LoudMic : public platform::AudioCapture {
 public:
  bool has_default_input() override { return true; }
  Result<platform::InputConfig> default_input_config() override {
    return platform::InputConfig{1, 48000, platform::SampleFormat::F32, "F32"};
  }
  class Stream : public platform::InputStream {
   public:
    explicit Stream(std::function<void()> f) : t_(std::move(f)) {}
    // The flag goes up before the join, so the thread leaves after its current block, and no data
    // callback can run once the stream is gone.
    ~Stream() override {
      stop = true;
      t_.join();
    }
    // Shared by all streams, because the thread's function is made before its Stream exists and so
    // cannot refer to a member of it. start() clears the flag again, which allows one live stream
    // at a time.
    static inline std::atomic<bool> stop{false};
    std::thread t_;
  };
  std::expected<std::unique_ptr<platform::InputStream>, StartError> start(
      const platform::InputConfig&, DataCallback data, ErrorCallback) override {
    Stream::stop = false;
    return std::make_unique<Stream>([data] {
      std::vector<float> block(2400);
      // A step of 0.06 radians gives a period of about 105 samples, near 458 Hz at 48 kHz, with a
      // peak of 0.3.
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = 0.3f * std::sin(static_cast<float>(i) * 0.06f);
      for (int n = 0; n < 40 && !Stream::stop; ++n) {  // up to 2 s
        data(block.data(), block.size());
        std::this_thread::sleep_for(5ms);
      }
    });
  }
};

// Runs a real VoiceService on a fake host, with the real child launcher and LoudMic. SetUp builds
// a service with two models, "a" and "b". The download tests swap in a service with their own
// options, and tests that change cfg must pass it to the host again with set_config.
class VoicePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    std::filesystem::create_directories(host.paths().profile_dir / "models");
    for (auto [id, src] : {std::pair{"a", VOICE_MODEL_A}, std::pair{"b", VOICE_MODEL_B}}) {
      // The digest is left empty because these rows serve dictation from files already in place. A
      // test that downloads fills in digests and builds a new service.
      models.push_back(
          {id, std::string("tiny-") + id + ".bin", "", id, id, std::filesystem::file_size(src)});
      // The models are links, so a test that removes one from the profile takes away the link and
      // leaves the generated file for the other tests.
      std::filesystem::create_symlink(src,
                                      host.paths().profile_dir / "models" / models.back().file);
    }
    host.platform().children = &launcher;
    host.platform().audio = &mic;
    host.bar_window_ = 77;
    cfg = config::default_config();
    cfg.voiceEnabled = true;
    cfg.voiceModel = "a";
    cfg.voiceLang = "en";
    host.set_config(cfg);
    VoiceOptions o;
    o.models = models;
    o.program_dir = std::filesystem::path(VOICE_HELPER_SSE).parent_path();
    // Time stands still for the service unless a test changes skew, so idle times can be checked
    // to the second without waiting.
    o.clock = [this] { return base_time + skew.load(); };
    // Notes each paste, with or without a target, before it reports a missing target as a failure.
    // Failed attempts therefore show up in the list too.
    o.paste = [this](const std::string& text, std::optional<platform::WindowRef> target) -> Status {
      std::lock_guard lk(mu);
      pasted.emplace_back(text, target);
      if (!target) return fail(std::string("lost target"));
      return {};
    };
    o.max_recording = 10s;
    svc = std::make_unique<VoiceService>(host, std::move(o));
  }
  // The service is ended here, while the host, launcher, microphone and paste list it works with
  // still exist.
  void TearDown() override { svc.reset(); }

  // One press-and-release; waits for the final "idle".
  json dictate() {
    // Old events are dropped first, so what is read below belongs to this dictation alone.
    host.fp.webview.clear_events();
    // The window in front when recording starts is the one a later paste is expected to reach, so
    // it must be set before start_recording().
    host.fp.desktop.set_foreground(platform::WindowRef{5, 6, 0, 0});
    svc->start_recording();
    // Long enough for LoudMic to hand over its 40 blocks at about 5 ms apiece.
    std::this_thread::sleep_for(400ms);
    svc->stop_recording();
    // Waits up to 300 s (6000 × 50 ms), since a model may have to be loaded, but ends as soon as
    // the service is no longer busy.
    for (int i = 0; i < 6000 && svc->busy(); ++i) std::this_thread::sleep_for(50ms);
    auto texts = host.fp.webview.events_named("voice-text");
    auto errors = host.fp.webview.events_named("voice-error");
    // A text wins over an error. With neither, the result is null, on which contains("text") is
    // simply false.
    if (!texts.empty()) return texts.back().payload;
    if (!errors.empty()) return errors.back().payload;
    return nullptr;
  }
  // Looks at the top level of the profile, where the recordings handed to the helper are kept
  // while in use. A finished dictation, good or failed, should leave none.
  std::vector<std::string> leftover_recordings() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(host.paths().profile_dir))
      if (e.path().extension() == ".f32") out.push_back(e.path().filename());
    return out;
  }

  test::FakeHost host;
  shell::LinuxChildLauncher launcher;
  LoudMic mic;
  config::Config cfg;
  std::vector<VoiceModel> models;
  const std::chrono::steady_clock::time_point base_time = std::chrono::steady_clock::now();
  // Atomic because the test changes it while the service may read the clock from another thread.
  std::atomic<std::chrono::steady_clock::duration> skew{0s};
  // Guards pasted, which the paste callback fills and the tests read.
  std::mutex mu;
  std::vector<std::pair<std::string, std::optional<platform::WindowRef>>> pasted;
  // Declared last, so it would also be destroyed first: its callbacks refer to the members above.
  std::unique_ptr<VoiceService> svc;
};

TEST_F(VoicePeer, DictationLoadsOnceSwitchesModelsAndSurvivesAKilledHelper) {
  json first = dictate();
  ASSERT_TRUE(first.contains("text")) << first.dump();
  EXPECT_NE(first["text"].get<std::string>().find("a1067"), std::string::npos) << first.dump();
  auto states = host.fp.webview.events_named("voice-state");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].payload["state"], "listening");
  EXPECT_EQ(states[2].payload["state"], "idle");
  EXPECT_FALSE(host.fp.webview.events_named("voice-level").empty());
  auto pids = helper_pids();
  // Exactly one helper must be left running after the dictation. Its pid is kept, because an equal
  // pid later proves reuse and a different one proves a restart.
  ASSERT_EQ(pids.size(), 1u);

  // Same model: the same helper answers again.
  EXPECT_TRUE(dictate().contains("text"));
  EXPECT_EQ(helper_pids(), pids);

  // Another model: the first helper is stopped, a new one loads B.
  cfg.voiceModel = "b";
  host.set_config(cfg);
  json second = dictate();
  EXPECT_NE(second.value("text", "").find("b2024"), std::string::npos) << second.dump();
  auto now_pids = helper_pids();
  ASSERT_EQ(now_pids.size(), 1u);
  EXPECT_NE(now_pids, pids);

  // A helper killed behind our back: the next dictation fails with the
  // answer text and the one after it starts a fresh helper.
  ::kill(now_pids[0], SIGKILL);
  // Gives the killed process time to die and its end of the pipe time to close. Without the pause
  // the command might still be written, and the failure would carry another text.
  std::this_thread::sleep_for(200ms);
  json failed = dictate();
  // The command can't even be written to a dead helper: the system's text.
  EXPECT_EQ(failed.value("message", ""), "Broken pipe") << failed.dump();
  EXPECT_TRUE(helper_pids().empty());
  EXPECT_NE(dictate().value("text", "").find("b2024"), std::string::npos);
  EXPECT_TRUE(leftover_recordings().empty());
}

// The clock is frozen, so the last use is exactly at base_time and the limit can be tested from
// both sides: 600 s idle keeps the helper, 601 s stops it.
TEST_F(VoicePeer, IdleHelperIsStoppedAfterTenMinutes) {
  ASSERT_TRUE(dictate().contains("text"));
  ASSERT_EQ(helper_pids().size(), 1u);
  skew = 600s;
  svc->reap_idle();
  EXPECT_EQ(helper_pids().size(), 1u);
  skew = 601s;
  svc->reap_idle();
  EXPECT_TRUE(helper_pids().empty());
}

TEST_F(VoicePeer, PasteGoesToTheRecordingsOwnWindowOnce) {
  json r = dictate();
  ASSERT_TRUE(r.contains("text"));
  // The text event carries the id of its recording. Pasting by that id finds the window remembered
  // at the start, even if another one is in front by now.
  std::uint64_t id = r["recordingId"];
  EXPECT_TRUE(svc->paste("hello", id));
  EXPECT_FALSE(svc->paste("again", id));  // the target served one paste
  std::lock_guard lk(mu);
  // The second attempt reached the callback as well, but without a target, and the callback's
  // failure came back through paste(). Hence two entries, the second with no window.
  ASSERT_EQ(pasted.size(), 2u);
  ASSERT_TRUE(pasted[0].second);
  EXPECT_EQ(pasted[0].second->window, 5u);
  EXPECT_FALSE(pasted[1].second);
}

TEST_F(VoicePeer, MissingModelAndSilenceAreReported) {
  cfg.voiceModel = "nope";
  host.set_config(cfg);
  EXPECT_EQ(dictate().value("message", ""), "Unknown model nope");
  // Row "b" stays in the table while its file is gone, which is a different error from an id the
  // table does not know.
  std::filesystem::remove(host.paths().profile_dir / "models" / "tiny-b.bin");
  cfg.voiceModel = "b";
  host.set_config(cfg);
  EXPECT_EQ(dictate().value("message", ""),
            "The “b” model is not downloaded — download it in the voice settings");
  // Both checks come before a helper is started, and neither path leaves a recording behind.
  EXPECT_TRUE(helper_pids().empty());
  EXPECT_TRUE(leftover_recordings().empty());
}

TEST_F(VoicePeer, BenchReusesTheHelperAndDeleteStopsIt) {
  auto ms = svc->bench("a");
  ASSERT_TRUE(ms) << ms.error();
  auto pids = helper_pids();
  ASSERT_EQ(pids.size(), 1u);
  ms = svc->bench("a");
  ASSERT_TRUE(ms);
  // An equal pid shows that the second measurement ran in the helper the first one had loaded.
  EXPECT_EQ(helper_pids(), pids);
  auto info = svc->info();
  EXPECT_EQ(info["models"][0]["benchMs"], *ms);  // the latest measurement
  // Deleting must also stop the helper that has this model loaded and forget its measurement,
  // which would otherwise describe a file that no longer exists.
  ASSERT_TRUE(svc->delete_model("a"));
  EXPECT_TRUE(helper_pids().empty());
  EXPECT_EQ(svc->info()["models"][0]["benchMs"], nullptr);
  EXPECT_FALSE(svc->delete_model("a"));  // no file any more
  EXPECT_EQ(svc->bench("a").error(),
            "The “a” model is not downloaded — download it in the voice settings");
}

// Serves the given files under /m/ and answers 404 for other names there. Requests are counted
// before the lookup, so a count of 0 proves that the client never asked, not merely that nothing
// was found.
class DownloadServer {
 public:
  explicit DownloadServer(std::map<std::string, std::string> files) : files_(std::move(files)) {
    http_.Get(R"(/m/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Started last, when the route and the files are in place, as requests are answered on other
    // threads from here on.
    serving_.start(http_);
  }
  std::string base() const { return serving_.url("/m/"); }
  std::map<std::string, std::string> files_;
  std::atomic<int> requests{0};

 private:
  httplib::Server http_;
  // Declared after http_, so it is destroyed first, while the server it runs still exists.
  test::Serving serving_;
};

TEST_F(VoicePeer, DownloadChecksTheDigestAndReportsProgress) {
  std::map<std::string, std::string> served;
  for (auto& m : models) {
    served[m.file] = slurp(m.id == "a" ? VOICE_MODEL_A : VOICE_MODEL_B);
    // The digests are taken from the good bytes, before one copy is damaged below.
    m.sha256 = sha256_of(served[m.file]);
  }
  auto files = served;
  // One flipped bit leaves the length as it was, so the digest is the one check that can catch it.
  files["tiny-b.bin"][1000] ^= 0x01;  // corrupted on the server
  DownloadServer server(files);
  VoiceOptions o;
  o.models = models;
  // This digest has the right form, 64 digits, so the request does go out, and the server's 404
  // makes the download fail.
  o.models.push_back({"gone", "gone.bin", std::string(64, '0'), "g", "g", 10});
  o.model_base_url = server.base();
  svc = std::make_unique<VoiceService>(host, std::move(o));
  auto dir = host.paths().profile_dir / "models";
  std::filesystem::remove(dir / "tiny-a.bin");

  ASSERT_TRUE(svc->download("a"));
  EXPECT_EQ(slurp(dir / "tiny-a.bin"), served["tiny-a.bin"]);
  auto progress = host.fp.webview.events_named("voice-download");
  // Progress comes in 100 steps and not once per received block, which would flood the window. The
  // last event reports the full size.
  ASSERT_EQ(progress.size(), 100u);
  EXPECT_EQ(progress.back().payload["done"], served["tiny-a.bin"].size());
  EXPECT_EQ(progress.front().payload["total"], served["tiny-a.bin"].size());

  // Read before the download, because tiny-b.bin is still a link to this very file. Bytes written
  // through the link would change the source too, and a copy taken afterwards would hide that.
  std::string before = slurp(VOICE_MODEL_B);
  EXPECT_EQ(svc->download("b").error(),
            "The downloaded file is corrupted (checksum mismatch) — try again");
  EXPECT_EQ(slurp(dir / "tiny-b.bin"), before);  // the old file is untouched
  EXPECT_FALSE(std::filesystem::exists(dir / "tiny-b.bin.part"));

  auto missing = svc->download("gone");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not download the model: ")) << missing.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.bin.part"));
  EXPECT_EQ(svc->download("Base").error(), "Unknown model Base");
}

// A row without a well-formed digest is refused before any request, so
// nothing unchecked is fetched, kept or installed.
TEST_F(VoicePeer, ARowWithoutAValidDigestIsRefusedBeforeAnyRequest) {
  std::string bytes = slurp(VOICE_MODEL_A);
  DownloadServer server({{"tiny-a.bin", bytes}});
  auto dir = host.paths().profile_dir / "models";
  std::filesystem::remove(dir / "tiny-a.bin");
  // Three malformed digests: empty, 63 digits, and 64 characters that start with a non-hex "Z".
  // The bytes on the server are the right ones, so the form of the digest is the sole reason to
  // refuse.
  for (const std::string& digest :
       {std::string(), sha256_of(bytes).substr(1), "Z" + sha256_of(bytes).substr(1)}) {
    SCOPED_TRACE(digest);
    VoiceOptions o;
    o.models = {{"a", "tiny-a.bin", digest, "a", "a", bytes.size()}};
    o.model_base_url = server.base();
    svc = std::make_unique<VoiceService>(host, std::move(o));
    host.fp.webview.clear_events();
    EXPECT_EQ(svc->download("a").error(),
              "The “a” model cannot be downloaded: the program has no checksum for it and does "
              "not install an unchecked file. You can put the file tiny-a.bin into " +
                  dir.string() + " yourself");
    // The server outlives the rounds, so the count must still be 0 after the last of them.
    EXPECT_EQ(server.requests, 0);
    EXPECT_TRUE(host.fp.webview.events_named("voice-download").empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "tiny-a.bin.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tiny-a.bin"));
    EXPECT_TRUE(svc->info()["downloading"].is_null());  // the slot is free again
  }
}

// The built-in rows carry the published files' digests and sizes, and the
// download point is the pinned whisper.cpp repository.
TEST(VoiceModels, TheProgramsTableCarriesThePublishedDigests) {
  struct Row {
    const char* id;
    const char* file;
    const char* sha256;
    std::uint64_t size;
  } rows[] = {
      {"base", "ggml-base-q5_1.bin",
       "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898", 59'707'625},
      {"small", "ggml-small-q5_1.bin",
       "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb", 190'085'487},
      {"turbo", "ggml-large-v3-turbo-q5_0.bin",
       "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", 574'041'195},
  };
  auto table = default_voice_models();
  ASSERT_EQ(table.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(table[i].id, rows[i].id);
    EXPECT_EQ(table[i].file, rows[i].file);
    EXPECT_EQ(table[i].sha256, rows[i].sha256);
    EXPECT_EQ(table[i].size, rows[i].size);
  }
  // The path names a commit, not a branch. A branch could move to other files, and then the
  // digests above would no longer match.
  EXPECT_EQ(default_model_base_url(),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/"
            "5359861c739e955e79d9a303bcbc70fb988958b1/");
  EXPECT_EQ(VoiceOptions().model_base_url, default_model_base_url());
}

// What a download server may send past the table's size: a declared longer
// file, a longer chunked body, or a body that never ends. Each is cut at the
// row's size and leaves nothing behind.
class BoundsServer {
 public:
  explicit BoundsServer(std::string file) : file_(std::move(file)) {
    http_.Get("/long/m.bin", [this](const httplib::Request&, httplib::Response& res) {
      // Sent with a Content-Length of twice the row's size, so the excess is known before the body
      // arrives.
      res.set_content(file_ + file_, "application/octet-stream");
    });
    http_.Get("/chunked/m.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         // No length is announced here. With a 1000-byte file,
                                         // blocks go out at offsets 0 and 1000, and the body ends
                                         // at 2000.
                                         if (offset >= 2 * file_.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(file_.data(), file_.size());
                                       });
    });
    http_.Get("/endless/m.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t, httplib::DataSink& sink) {
                                         static const std::string block(64 << 10, 'z');
                                         // The write fails once the client has hung up, which ends
                                         // the body. stopping_ ends it from the server's side, so
                                         // a provider that never finishes cannot hold up the
                                         // shutdown.
                                         if (stopping_ || !sink.write(block.data(), block.size()))
                                           return false;
                                         // Counts blocks the connection accepted, so the test can
                                         // see how long the client kept reading.
                                         sent += block.size();
                                         return true;
                                       });
    });
    serving_.start(http_);
  }
  // Set before the members are destroyed: serving_ goes first, and by then the endless provider
  // must know it has to stop.
  ~BoundsServer() { stopping_ = true; }
  std::string base(const std::string& kind) const { return serving_.url("/" + kind + "/"); }
  std::atomic<std::uint64_t> sent{0};

 private:
  std::string file_;
  std::atomic<bool> stopping_{false};
  httplib::Server http_;
  test::Serving serving_;
};

TEST_F(VoicePeer, ABodyPastTheRowsSizeIsRefusedAndRemoved) {
  std::string bytes(1000, 'm');
  BoundsServer server(bytes);
  auto dir = host.paths().profile_dir / "models";
  // An earlier model under the same name has to survive each refused download.
  test::write_file(dir / "m.bin", "the model before");
  for (const char* kind : {"long", "chunked", "endless"}) {
    SCOPED_TRACE(kind);
    VoiceOptions o;
    // For "long" and "chunked" the first 1000 bytes are exactly the right file and match the
    // digest. Cutting the body there and accepting it would pass the checksum, so the excess
    // itself must be the error.
    o.models = {{"m", "m.bin", sha256_of(bytes), "m", "m", bytes.size()}};
    o.model_base_url = server.base(kind);
    svc = std::make_unique<VoiceService>(host, std::move(o));
    auto r = svc->download("m");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "The download was interrupted: the server sends more than 1000 bytes — not the "
              "model's file");
    EXPECT_FALSE(std::filesystem::exists(dir / "m.bin.part"));
    EXPECT_EQ(test::read_file(dir / "m.bin"), "the model before");
  }
  // The endless body was broken off at once, not read on and thrown away.
  EXPECT_LT(server.sent.load(), std::uint64_t(16) << 20);
}

// An https download point may not hand the download to plain http.
TEST_F(VoicePeer, ARedirectFromHttpsToHttpIsRefused) {
  std::string bytes = slurp(VOICE_MODEL_A);
  DownloadServer plain({{"tiny-a.bin", bytes}});
  const auto& cert = test::loopback_cert();
  httplib::SSLServer tls(cert.cert.c_str(), cert.key.c_str());
  tls.Get(R"(/m/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(plain.base() + std::string(req.matches[1]));
  });
  test::Serving serving;
  ASSERT_GT(serving.start(tls), 0);
  auto dir = host.paths().profile_dir / "models";
  std::filesystem::remove(dir / "tiny-a.bin");
  VoiceOptions o;
  // Size and digest fit the file behind the redirect, so had the client followed it, the model
  // would have been installed.
  o.models = {{"a", "tiny-a.bin", sha256_of(bytes), "a", "a", bytes.size()}};
  o.model_base_url = "https://127.0.0.1:" + std::to_string(serving.port()) + "/m/";
  svc = std::make_unique<VoiceService>(host, std::move(o));
  auto r = svc->download("a");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not download the model: ")) << r.error();
  EXPECT_EQ(plain.requests, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "tiny-a.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "tiny-a.bin.part"));
}

// Quick set-up from nothing: base is downloaded from the download point,
// measured, and dictation is switched on with it.
TEST_F(VoicePeer, QuickSetupDownloadsMeasuresAndSwitchesOn) {
  std::string bytes = slurp(VOICE_MODEL_A);
  DownloadServer server({{"tiny-a.bin", bytes}});
  std::optional<json> saved;
  // Takes the place of the real save command and keeps the configuration that the set-up wants
  // stored.
  host.dispatcher().add("save_config", host::Runs::EventLoop,
                        [&](const host::Args& a) -> Result<host::Answer> {
                          saved = a.object().at("cfg");
                          return host::Answer(nullptr);
                        });
  auto dir = host.paths().profile_dir / "models";
  std::filesystem::remove(dir / "tiny-a.bin");
  // Starts from the opposite of the expected result, off and on the cloud engine, so the saved
  // values below can come from nothing but the set-up.
  cfg.voiceEnabled = false;
  cfg.voiceEngine = "cloud";
  host.set_config(cfg);
  VoiceOptions o;
  // The id has to be "base", which quick_setup() picks, while the file is the small generated
  // model.
  o.models = {{"base", "tiny-a.bin", sha256_of(bytes), "base", "base", bytes.size()}};
  o.model_base_url = server.base();
  o.program_dir = std::filesystem::path(VOICE_HELPER_SSE).parent_path();
  svc = std::make_unique<VoiceService>(host, std::move(o));
  host.fp.webview.clear_events();
  auto r = svc->quick_setup();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(dir / "tiny-a.bin"), bytes);
  EXPECT_EQ(host.fp.webview.events_named("voice-download").size(), 100u);
  EXPECT_GT((*r)["benchMs"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(svc->info()["models"][0]["benchMs"], (*r)["benchMs"]);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["voiceEnabled"], true);
  EXPECT_EQ((*saved)["voiceEngine"], "local");
  EXPECT_EQ((*saved)["voiceModel"], "base");
}

TEST_F(VoicePeer, OneDownloadAtATime) {
  // 64 MiB keep the first download running long enough for the second call to meet it.
  std::string big(64 << 20, 'x');
  DownloadServer server({{"tiny-a.bin", big}});
  VoiceOptions o;
  o.models = {{"a", "tiny-a.bin", sha256_of(big), "a", "a", big.size()}};
  o.model_base_url = server.base();
  svc = std::make_unique<VoiceService>(host, std::move(o));
  std::thread first([&] { EXPECT_TRUE(svc->download("a")); });
  // Waits up to 1 s for the first thread to take the download slot. Without this the second call
  // could come first and get the slot itself.
  for (int i = 0; i < 500 && svc->info()["downloading"].is_null(); ++i)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(svc->download("a").error(), "Another model is already downloading");
  first.join();
  EXPECT_TRUE(svc->info()["downloading"].is_null());
}

TEST_F(VoicePeer, StaleRecordingsAndPartsGoAtStart) {
  test::write_file(host.paths().profile_dir / "voice-rec-0123456789abcdef01234567.f32", "x");
  test::write_file(host.paths().profile_dir / "models" / "tiny-a.bin.part", "x");
  // Has the extension of a recording but not the "voice-rec-" name, so the clean-up must leave it
  // alone.
  test::write_file(host.paths().profile_dir / "keep.f32", "x");
  svc->remove_stale_recordings();
  EXPECT_EQ(leftover_recordings(), std::vector<std::string>{"keep.f32"});
  EXPECT_FALSE(std::filesystem::exists(host.paths().profile_dir / "models" / "tiny-a.bin.part"));
}

}  // namespace
}  // namespace vantle::voice
