// Dictation in the real program under Xvfb: the voice hotkey held over
// another X window, capture from a private PulseAudio daemon's sine source,
// recognition by the real speech helper with a generated model, and the page
// routing the text back into that window through voice_paste.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "voice/desk.h"

using namespace vantle::voice_desk;

namespace {

// Speech helpers started by `parent` (zombies aside).
std::vector<pid_t> helpers_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line;
    std::getline(std::ifstream(e.path() / "stat"), line);
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(vantle-voice-") == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent &&
        state != 'Z')
      out.push_back(std::stoi(name));
  }
  return out;
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return check();
}

class VoiceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.up()) << pulse_.log();
    prepare_data(data_, VOICE_MODEL_A);
    // A recording left behind by a program that died.
    std::ofstream(data_ / "voice-rec-00112233445566778899aabb.f32") << "left";
    app_ = std::make_unique<App>(
        session_, VANTLE_PROGRAM,
        std::map<std::string, std::string>{{"PULSE_SERVER", pulse_.server()}}, data_);
    app_->start();
    ASSERT_TRUE(app_->wait_page()) << app_->stderr_text();
    events_ = app_->subscribe();
    target_ = std::make_unique<PasteTarget>(session_, PASTE_TARGET, scratch_.path());
    ASSERT_NE(target_->window(), 0u);
  }
  void TearDown() override {
    if (HasFailure() && app_)
      std::cerr << "--- program stderr ---\n" << app_->stderr_text() << "\n";
  }

  // The states, levels and text of one recording, once it is idle again.
  struct Dictation {
    std::uint64_t id = 0;
    std::vector<double> levels;
    std::optional<std::string> text;
    std::string error;
  };
  Dictation finish(std::uint64_t id) {
    Dictation d;
    d.id = id;
    auto by_id = [id](const json& p) { return p.value("recordingId", 0ull) == id; };
    auto states = [&] {
      std::vector<std::string> out;
      for (const auto& e : events_->seen("voice-state"))
        if (by_id(e)) out.push_back(e["state"]);
      return out;
    };
    EXPECT_TRUE(eventually([&] { return !states().empty() && states().back() == "idle"; }, 240s))
        << "the recognition never ended";
    EXPECT_EQ(states(), (std::vector<std::string>{"processing", "idle"}));
    for (const auto& l : events_->seen("voice-level"))
      if (by_id(l)) d.levels.push_back(l["level"].get<double>());
    for (const auto& t : events_->seen("voice-text"))
      if (by_id(t)) d.text = t["text"].get<std::string>();
    for (const auto& e : events_->seen("voice-error")) d.error += e.dump();
    events_->clear();
    return d;
  }
  std::uint64_t await_listening() {
    auto listening = events_->wait_for("voice-state", 10s,
                                       [](const json& p) { return p["state"] == "listening"; });
    EXPECT_TRUE(listening);
    return listening ? (*listening)["recordingId"].get<std::uint64_t>() : 0;
  }

  Scratch scratch_;
  Pulse pulse_{scratch_ / "pulse"};
  Session session_;
  fs::path data_ = scratch_ / "data";
  std::unique_ptr<App> app_;
  std::unique_ptr<EventStream> events_;
  std::unique_ptr<PasteTarget> target_;
};

TEST_F(VoiceE2E, HeldHotkeyDictatesIntoTheWindowThatHadTheFocus) {
  EXPECT_TRUE(eventually([&] { return recordings(data_).empty(); }))
      << "a stale recording survived the start";
  EXPECT_EQ(app_->call("voice_ready"), (json{{"ok", {{"ready", true}, {"missing", nullptr}}}}));

  // Alt+Q held for a moment and a half over the receiver.
  ASSERT_EQ(session_.tool({"xdotool", "keydown", "alt+q"}).code, 0);
  std::uint64_t id = await_listening();
  ASSERT_NE(id, 0u) << app_->stderr_text();
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(session_.tool({"xdotool", "keyup", "q", "keyup", "alt"}).code, 0);
  Dictation d = finish(id);

  // The meter heard the sine (a silent microphone sends no level at all);
  // later levels come only when it changes, e.g. 0 after a gap in delivery.
  ASSERT_FALSE(d.levels.empty());
  EXPECT_GT(d.levels.front(), 0.5);
  for (double l : d.levels) EXPECT_TRUE(l >= 0 && l <= 1) << l;
  ASSERT_TRUE(d.text) << d.error;
  EXPECT_NE(d.text->find("a1067"), std::string::npos) << *d.text;  // model A's words
  std::cout << "recognised: " << *d.text << "\n";
  // The page sent the plain text back with voice_paste; the receiver got it exactly.
  auto pasted = target_->wait(20s);
  ASSERT_TRUE(pasted) << "nothing was pasted";
  EXPECT_EQ(*pasted, *d.text);
  EXPECT_TRUE(recordings(data_).empty());
  auto helpers = helpers_of(app_->process().pid());
  ASSERT_EQ(helpers.size(), 1u);

  // The microphone button's commands drive the same session; the loaded
  // helper answers again and the text lands in the same window.
  ASSERT_EQ(app_->call("voice_start"), (json{{"ok", nullptr}}));
  std::uint64_t second = await_listening();
  EXPECT_GT(second, id);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(app_->call("voice_stop"), (json{{"ok", nullptr}}));
  Dictation d2 = finish(second);
  ASSERT_TRUE(d2.text) << d2.error;
  auto pasted2 = target_->wait(20s);
  ASSERT_TRUE(pasted2);
  EXPECT_EQ(*pasted2, *d2.text);
  EXPECT_EQ(helpers_of(app_->process().pid()), helpers);
  EXPECT_TRUE(recordings(data_).empty());
}

// A helper killed between two dictations: the next one reports the failure,
// removes its recording and the one after it starts a fresh helper.
TEST_F(VoiceE2E, AKilledHelperIsReportedAndReplaced) {
  auto dictate = [&] {
    EXPECT_EQ(app_->call("voice_start"), (json{{"ok", nullptr}}));
    std::uint64_t id = await_listening();
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(app_->call("voice_stop"), (json{{"ok", nullptr}}));
    return finish(id);
  };
  Dictation first = dictate();
  ASSERT_TRUE(first.text) << first.error;
  ASSERT_TRUE(target_->wait(20s));
  auto helpers = helpers_of(app_->process().pid());
  ASSERT_EQ(helpers.size(), 1u);
  ::kill(helpers[0], SIGKILL);
  ASSERT_TRUE(eventually([&] { return helpers_of(app_->process().pid()).empty(); }));

  Dictation failed = dictate();
  EXPECT_FALSE(failed.text);
  EXPECT_NE(failed.error.find("Broken pipe"), std::string::npos) << failed.error;
  EXPECT_TRUE(recordings(data_).empty());
  EXPECT_FALSE(target_->wait(1s)) << "a failed dictation pasted something";

  Dictation again = dictate();
  ASSERT_TRUE(again.text) << again.error;
  auto pasted = target_->wait(20s);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(*pasted, *again.text);
  auto fresh = helpers_of(app_->process().pid());
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh, helpers);
  EXPECT_TRUE(recordings(data_).empty());
}

}  // namespace
