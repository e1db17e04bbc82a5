// Screenshots, paste and drag-out in the real program under Xvfb: a scripted
// region-capture tool (xclip puts a PNG on the clipboard), a plain X window
// receiving Ctrl+V and a GTK drop target in another process.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/harness.h"

using namespace vantle::e2e;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool wait_file(const fs::path& p, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Waits until a child's log holds a line starting with `prefix`; answers that line.
std::string wait_line(const fs::path& log, const std::string& prefix,
                      std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::istringstream in(slurp(log));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(prefix)) return line;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

class ShotsE2E : public ::testing::Test {
 protected:
  void start(const std::string& capture_command, std::map<std::string, std::string> env = {}) {
    session_ = std::make_unique<Session>();
    if (!capture_command.empty()) env["VANTLE_CAPTURE_COMMAND"] = capture_command;
    app_ = std::make_unique<App>(*session_, VANTLE_PROGRAM, env, scratch_.path() / "data");
    app_->start();
    events_ = app_->subscribe();
  }
  void TearDown() override {
    if (HasFailure() && app_)
      std::cerr << "--- program stderr ---\n" << app_->stderr_text() << "\n";
  }
  json ok(const std::string& cmd, const json& args = json::object()) {
    json r = app_->call(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
    return r.value("ok", json());
  }
  // A PNG made by ImageMagick, as another program would put it on the clipboard.
  fs::path picture(const std::string& name, const std::string& size = "320x200") {
    fs::path p = scratch_ / name;
    auto r =
        run_tool({"convert", "-size", size, "gradient:red-blue", p.string()}, session_->env({}));
    EXPECT_EQ(r.code, 0) << r.out;
    return p;
  }
  fs::path screens() const { return app_->data_dir() / "screens"; }

  Scratch scratch_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<App> app_;
  std::unique_ptr<EventStream> events_;
};

}  // namespace

TEST_F(ShotsE2E, ScriptedCaptureLandsAsAPngNamedByLocalTime) {
  fs::path pic = scratch_ / "pic.png";
  fs::path tool = scratch_ / "capture.sh";
  std::ofstream(tool) << "#!/bin/sh\nexec xclip -selection clipboard -t image/png -i "
                      << pic.string() << "\n";
  fs::permissions(tool, fs::perms::owner_all);
  start(tool.string());
  fs::copy_file(picture("src.png", "640x360"), pic);

  EXPECT_EQ(ok("take_screenshot"), nullptr);
  ASSERT_TRUE(events_->wait_for("shot-pending", 10s));
  auto saved = events_->wait_for("shot-saved", 15s);
  ASSERT_TRUE(saved) << app_->stderr_text();
  const json& s = *saved;
  std::string name = s["name"];
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(shot-\d{8}-\d{6}-\d{3}-[0-9a-f]{8}\.png)")))
      << name;
  EXPECT_EQ(s["width"], 640);
  EXPECT_EQ(s["height"], 360);
  EXPECT_EQ(s["pinned"], false);
  EXPECT_EQ(s["path"], (screens() / name).string());
  EXPECT_EQ(s["bytes"], fs::file_size(screens() / name));
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  EXPECT_LT(std::abs(now_ms - s["created"].get<std::int64_t>()), 30000);
  // The local time in the name is today's.
  std::time_t t = std::time(nullptr);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&t));
  EXPECT_EQ(name.substr(5, 8), day);
  for (const auto& e : fs::directory_iterator(screens()))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  // The same pixels as the picture the tool copied (16-bit source, 8-bit copy).
  auto diff = run_tool({"compare", "-metric", "AE", "-fuzz", "1%", pic.string(),
                        (screens() / name).string(), "null:"},
                       session_->env({}));
  EXPECT_EQ(diff.code, 0) << diff.out;

  json list = ok("list_shots");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], name);
}

TEST_F(ShotsE2E, AMissingToolReportsTheError) {
  start((scratch_ / "no-such-tool").string());
  EXPECT_EQ(ok("take_screenshot"), nullptr);
  ASSERT_TRUE(events_->wait_for("shot-cancelled", 10s));
  auto err = events_->wait_for("vantle-error", 10s);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->get<std::string>().starts_with("Could not start the area capture: "))
      << err->dump();
}

// The 60-s deadline itself is covered on a scripted clock in the unit tests;
// here the program's own worker ends a capture at a shortened deadline: the
// sanitizer build dies within about a minute of idling on a false vptr report
// inside JavaScriptCore, which binds to our instrumented shared_ptr code.
TEST_F(ShotsE2E, APendingCaptureIsCancelledAtTheDeadline) {
  start("/bin/true", {{"VANTLE_TEST_CAPTURE_DEADLINE_MS", "4000"}});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("take_screenshot"), nullptr);
  ASSERT_TRUE(events_->wait_for("shot-pending", 10s));
  ASSERT_TRUE(events_->wait_for("shot-cancelled", 20s));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 6s);  // the first 400-ms pass after the deadline
  // A picture copied in the next 5 s is not saved.
  Child owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
               picture("late.png").string()},
              session_->env({}));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(events_->seen("shot-saved").empty());
  EXPECT_TRUE(fs::is_empty(screens()));
}

TEST_F(ShotsE2E, PasteTypesIntoAnotherWindowAndKeepsTheClipboard) {
  start("/bin/true");
  // The user's clipboard: a picture held by xclip.
  fs::path pic = picture("clip.png");
  Child owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", pic.string()},
              session_->env({}));
  std::this_thread::sleep_for(300ms);

  fs::path out = scratch_ / "pasted.txt", log = scratch_ / "target.log";
  Child target({PASTE_TARGET, out.string()}, session_->env({}), log);
  ASSERT_FALSE(wait_line(log, "ready").empty());
  EXPECT_EQ(ok("focus_window"), nullptr);  // remembers the target, the bar takes the focus

  const std::string text = "Привет, world — ✓ 123";
  EXPECT_EQ(ok("paste_text", {{"text", text}}), nullptr);
  ASSERT_TRUE(wait_file(out, 5s));
  EXPECT_EQ(slurp(out), text);

  // The clipboard offers the old picture again, byte for byte.
  auto targets = session_->tool({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  EXPECT_NE(targets.out.find("image/png"), std::string::npos) << targets.out;
  auto bytes = session_->tool({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"});
  EXPECT_EQ(bytes.out, slurp(pic));
  // ...and it is not taken for a new screenshot.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(events_->seen("shot-saved").empty());

  // With Ctrl held the paste gives up after its wait.
  fs::remove(out);
  ASSERT_EQ(session_->tool({"xdotool", "keydown", "ctrl"}).code, 0);
  auto t0 = std::chrono::steady_clock::now();
  json r = app_->call("paste_text", {{"text", "never"}});
  auto waited = std::chrono::steady_clock::now() - t0;
  session_->tool({"xdotool", "keyup", "ctrl"});
  EXPECT_EQ(r.value("err", ""),
            "The paste window or field lost focus. Select the field and try again")
      << r.dump();
  EXPECT_GE(waited, 400ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ShotsE2E, DragOutIsPickedUpByAGtkDropTarget) {
  start("/bin/true");
  fs::create_directories(screens());
  fs::copy_file(picture("drag.png"), screens() / "drag.png");
  ASSERT_TRUE(app_->wait_page());
  fs::path out = scratch_ / "dropped.txt", log = scratch_ / "drop.log";
  Child target({DROP_TARGET, out.string()}, session_->env({}), log);
  ASSERT_FALSE(wait_line(log, "ready").empty());
  std::this_thread::sleep_for(300ms);

  auto pos = app_->window_position();
  ASSERT_TRUE(pos);
  // Press on the bar, start the drag, carry it over the target and let go.
  session_->move_pointer(pos->first + 350, pos->second + 14);
  ASSERT_EQ(session_->tool({"xdotool", "mousedown", "1"}).code, 0);
  app_->send_only(
      json{{"cmd", "drag_shot"}, {"args", {{"path", (screens() / "drag.png").string()}}}});
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i <= 10; ++i) {
    session_->move_pointer(pos->first + 350 + (950 - pos->first - 350) * i / 10,
                           pos->second + 14 + (450 - pos->second - 14) * i / 10);
    std::this_thread::sleep_for(60ms);
  }
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(session_->tool({"xdotool", "mouseup", "1"}).code, 0);
  json answer = app_->read_answer(20s);
  EXPECT_EQ(answer, json({{"ok", true}})) << answer.dump();
  ASSERT_TRUE(wait_file(out, 5s));
  std::string got = slurp(out);
  std::string uri = "file://" + fs::canonical(screens() / "drag.png").string();
  EXPECT_TRUE(got.starts_with("text/uri-list\n")) << got.substr(0, 200);
  EXPECT_NE(got.find(uri), std::string::npos) << got.substr(0, 200);
}

// Text recognition's engines are not loaded at start, only by the first
// recognition, and then read the shot.
TEST_F(ShotsE2E, TextRecognitionLoadsItsEngineOnFirstUse) {
  start("");
  auto mapped = [&](const std::string& lib) {
    return slurp(fs::path("/proc") / std::to_string(app_->process().pid()) / "maps").find(lib) !=
           std::string::npos;
  };
  EXPECT_FALSE(mapped("libvantle-engines.so"));
  EXPECT_FALSE(mapped("libtesseract"));

  fs::create_directories(screens());
  fs::path shot = screens() / "text.png";
  auto r = run_tool({"convert", "-background", "white", "-fill", "black", "-font", "DejaVu-Sans",
                     "-pointsize", "32", "label:Hello OCR 123", shot.string()},
                    session_->env({}));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ok("ocr_shot", {{"path", shot.string()}}), "Hello OCR 123");
  EXPECT_TRUE(mapped("libvantle-engines.so"));
  EXPECT_TRUE(mapped("libtesseract"));
}
