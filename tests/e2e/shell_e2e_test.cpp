// The Linux shell on its own (a minimal host program, no application core):
// page serving, the IPC bridge, events, shortcuts, tray, single instance.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "e2e/harness.h"

using namespace vantle::e2e;

namespace {

// Waits until the page has reported its hit rectangle `calls` times.
bool wait_hit_calls(App& app, int calls, std::chrono::milliseconds limit = 30s) {
  // A steady clock keeps the limit right even if the system time is changed during the wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = app.call("get_hit_rect");
    // Compares with >= because the page may report more than once between two polls.
    if (r.contains("ok") && r["ok"]["calls"].get<int>() >= calls) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The body runs in the page and may use return and await. A returned value arrives under "ok",
// which the tests check before they read it.
json js(App& app, const std::string& body) {
  return app.raw(json{{"js", body}});
}

// Finds direct children by reading the stat file of each process under /proc. A process that ends
// during the scan gives an empty line and is skipped.
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string pid = e.path().filename();
    // Only the all-digit entries of /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream st(e.path() / "stat");
    std::string line;
    std::getline(st, line);
    // The name may itself contain spaces and parentheses, so it ends at the last ")". For "42 (a)
    // b) S 7" the name is "a) b".
    auto close = line.rfind(')');
    auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    // Skips the ") " after the name, which leaves the state and then the parent's id: "S 7" gives
    // parent 7.
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && comm.find(name) != std::string::npos) out.push_back(std::stoi(pid));
  }
  return out;
}

// Runs the shell host in a session of its own for each test. The session is declared before the
// program, so it outlives it when the members are destroyed.
class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>(session_, VANTLE_SHELL_HOST);
    app_->start();
    // One report from the page proves that it has loaded and that its bridge works. Without this
    // wait the tests would race with page loading; if it fails, the test body does not run.
    ASSERT_TRUE(wait_hit_calls(*app_, 1)) << "the page never called set_hit_rect\n"
                                          << app_->stderr_text();
  }
  Session session_;
  std::unique_ptr<App> app_;
};

}  // namespace

TEST_F(ShellE2E, PageServedFromOwnSchemeWithPolicyAndTypeHeaders) {
  auto r = js(*app_, R"(
    const res = await fetch("/index.html");
    return { origin: location.origin, status: res.status,
             type: res.headers.get("Content-Type"), csp: res.headers.get("Content-Security-Policy") };)");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["status"], 200);
  // Checks only the start of the value, so a charset after the type is allowed.
  EXPECT_EQ(r["ok"]["type"].get<std::string>().rfind("text/html", 0), 0u);
  EXPECT_NE(r["ok"]["csp"].get<std::string>().find("script-src 'self'"), std::string::npos);
  // The page's own report came through the bridge (its values are the page's business).
  auto rect = app_->call("get_hit_rect")["ok"]["rect"];
  // Only the presence and the number type of the four fields are checked, so a change of page
  // layout does not break this test.
  for (auto key : {"x", "y", "w", "h"})
    EXPECT_TRUE(rect.contains(key) && rect[key].is_number()) << rect.dump();
}

TEST_F(ShellE2E, BridgeAnswersOnlyMessagesCarryingTheKey) {
  // settle turns a rejected promise into an "err" value, so one refused message does not stop the
  // script before the rest are tried.
  auto r = js(*app_, R"(
    const h = window.webkit.messageHandlers.vantle;
    const key = window.__VANTLE__.key;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e && e.message || e) }));
    return {
      keyLength: key.length,
      good: await settle(h.postMessage({ cmd: "echo", args: { a: [1, "я"] }, key })),
      noArgs: await settle(h.postMessage({ cmd: "echo", key })),
      wrongKey: await settle(h.postMessage({ cmd: "echo", args: {}, key: "x" + key.slice(1) })),
      noKey: await settle(h.postMessage({ cmd: "echo", args: {} })),
      notObject: await settle(h.postMessage("echo")),
      failure: await settle(h.postMessage({ cmd: "fail", args: {}, key })),
      otherThread: await settle(h.postMessage({ cmd: "later", args: {}, key })),
      unknown: await settle(h.postMessage({ cmd: "nope", args: {}, key })),
    };)");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  auto& o = r["ok"];
  EXPECT_EQ(o["keyLength"], 20);
  EXPECT_EQ(o["good"], (json{{"ok", {{"a", {1, "я"}}}}}));
  // A message without args reaches the command as an empty object, not as null.
  EXPECT_EQ(o["noArgs"], (json{{"ok", json::object()}}));
  EXPECT_EQ(o["wrongKey"], (json{{"err", "Forbidden"}}));
  EXPECT_EQ(o["noKey"], (json{{"err", "Forbidden"}}));
  // A message that is no object gets the same answer as a missing or wrong key.
  EXPECT_EQ(o["notObject"], (json{{"err", "Forbidden"}}));
  EXPECT_EQ(o["failure"], (json{{"err", "Ошибка: nope"}}));
  EXPECT_EQ(o["otherThread"], (json{{"ok", "late"}}));
  // This text comes from the host's command handler, so the message did pass the key check.
  EXPECT_EQ(o["unknown"], (json{{"err", "Command nope not found"}}));
}

TEST_F(ShellE2E, KeyIsNotGivenToFramesAndKeyIsReadOnly) {
  // Tries to replace both the key and the whole object. The assignments may throw or be ignored;
  // what counts is that the key reads the same afterwards.
  auto r = js(*app_, R"(
    const before = window.__VANTLE__.key;
    try { window.__VANTLE__.key = "changed"; } catch (e) {}
    try { window.__VANTLE__ = { key: "mine" }; } catch (e) {}
    const f = document.createElement("iframe");
    f.srcdoc = "<p>x</p>";
    document.body.appendChild(f);
    await new Promise((ok) => { f.onload = ok; setTimeout(ok, 2000); });
    let frameKey = null;
    try { frameKey = f.contentWindow.__VANTLE__ ? f.contentWindow.__VANTLE__.key : null; } catch (e) { frameKey = "blocked"; }
    return { same: window.__VANTLE__.key === before, frameKey };)");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["same"], true);
  // A null, "blocked" or other value passes; only the page's real key in the frame is a failure.
  EXPECT_NE(r["ok"]["frameKey"], json(js(*app_, "return window.__VANTLE__.key;")["ok"]));
}

TEST_F(ShellE2E, EventsWaitForThePageEmitAndKeepTheirOrder) {
  auto sub = app_->subscribe();
  // Take the page's handler away: events must queue, not vanish.
  ASSERT_TRUE(js(*app_, "window.__VANTLE__.emit = null; return 1;").contains("ok"));
  // U+2028 is a line separator that older JavaScript did not accept raw inside a string literal,
  // so it tests how the payload is put into the script.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(app_->call("emit", {{"event", "tick"}, {"payload", {{"n", i}, {"s", "«ü»\u2028"}}}}),
              (json{{"ok", nullptr}}));
  // The control socket sees every event too.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(sub->wait_for("tick", 5s, [&](const json& p) { return p["n"] == i; })) << i;
  std::this_thread::sleep_for(300ms);  // the evaluations reach the page
  // The list is returned with no await after the handler is set, so the queue must be flushed at
  // that point and not at the next event. The counter shows that the order was kept.
  auto r = js(*app_, R"(
    const got = [];
    window.__VANTLE__.emit = (name, payload) => got.push([name, payload.n, payload.s]);
    return got;)");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"],
            (json{{"tick", 0, "«ü»\u2028"}, {"tick", 1, "«ü»\u2028"}, {"tick", 2, "«ü»\u2028"}}));
}

TEST_F(ShellE2E, CrashedWebProcessIsReportedAndThePageComesBack) {
  auto sub = app_->subscribe();
  // Linux cuts process names to 15 characters, hence the missing last letter.
  auto webs = children_named(app_->process().pid(), "WebKitWebProces");
  // With no process found nothing would be killed, and the waits below would fail for a misleading
  // reason.
  ASSERT_FALSE(webs.empty());
  for (pid_t p : webs) ::kill(p, SIGKILL);
  EXPECT_TRUE(sub->wait_for("web-process-failed", 20s));
  // The counter lives in the host and survives the reload. SetUp saw the first call, so a second
  // one is expected from the reloaded page.
  EXPECT_TRUE(wait_hit_calls(*app_, 2)) << "the reloaded page did not report its rectangle";
}

TEST_F(ShellE2E, WindowIsTheTransparentBarAndMoves) {
  auto pos = app_->window_position();
  ASSERT_TRUE(pos);
  // The bar is centred on the screen: (1920 - 700) / 2 = 610.
  EXPECT_EQ(*pos, (std::make_pair(610, 0)));
  auto info = session_.tool({"xwininfo", "-id", std::to_string(app_->window_id())});
  EXPECT_EQ(xwininfo_field(info.out, "Width"), 700);
  EXPECT_EQ(xwininfo_field(info.out, "Depth"), 32) << "no RGBA visual";
  EXPECT_EQ(app_->call("move", {{"x", 100}, {"y", 5}}), (json{{"ok", {{"x", 100}, {"y", 5}}}}));
  // The move goes through the X server, so give it time before asking from outside the program.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app_->window_position(), (std::make_pair(100, 5)));
  auto mons = app_->call("monitors");
  EXPECT_EQ(
      mons["ok"],
      (json::array(
          {{{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}, {"scale", 1.0}, {"primary", true}}})));
  session_.move_pointer(123, 45);
  EXPECT_EQ(app_->call("cursor")["ok"], (json{{"x", 123}, {"y", 45}, {"button", false}}));
}

TEST_F(ShellE2E, InputShapeLetsClicksThroughOutsideTheRectangle) {
  unsigned long bar = app_->window_id();
  // Without a real window id the "not the bar" checks below would pass and prove nothing.
  ASSERT_NE(bar, 0u);
  // Empty region: the whole bar lets the pointer through.
  EXPECT_NE(session_.window_under_pointer(960, 10), bar);
  ASSERT_EQ(app_->call("input", {{"x", 318}, {"y", 0}, {"w", 64}, {"h", 28}}),
            (json{{"ok", nullptr}}));
  // The bar starts at 610, so the rectangle covers 928 to 991 across and 0 to 27 down; 960 lies
  // inside.
  EXPECT_EQ(session_.window_under_pointer(960, 10), bar);
  EXPECT_EQ(session_.window_under_pointer(610 + 318, 0), bar);
  // The last pixel inside is 318 + 64 - 1 = 381 across and 28 - 1 = 27 down. One step further
  // either way, at 382 or 28, must miss the bar.
  EXPECT_EQ(session_.window_under_pointer(610 + 381, 27), bar);
  EXPECT_NE(session_.window_under_pointer(610 + 382, 10), bar);
  EXPECT_NE(session_.window_under_pointer(700, 10), bar);
  EXPECT_NE(session_.window_under_pointer(960, 28), bar);
  // Without a width the host sets the empty region again.
  ASSERT_EQ(app_->call("input"), (json{{"ok", nullptr}}));
  EXPECT_NE(session_.window_under_pointer(960, 10), bar);
}

TEST_F(ShellE2E, HeldHotkeyGivesOnePressAndOneRelease) {
  auto sub = app_->subscribe();
  ASSERT_EQ(app_->call("register", {{"accel", "Alt+Q"}}), (json{{"ok", nullptr}}));
  ASSERT_EQ((session_.tool({"xdotool", "keydown", "alt+q"}).code), 0);
  std::this_thread::sleep_for(1500ms);  // long enough for the server's auto-repeat
  ASSERT_EQ((session_.tool({"xdotool", "keyup", "q", "keyup", "alt"}).code), 0);
  // X auto-repeat sends releases and presses in pairs while a key is held. If they were passed on,
  // more events would follow this first release.
  ASSERT_TRUE(sub->wait_for("hotkey", 5s, [](const json& p) { return p["pressed"] == false; }));
  std::this_thread::sleep_for(300ms);
  // wait_for consumed everything up to the release; nothing may follow it.
  EXPECT_TRUE(sub->seen("hotkey").empty());
}

TEST_F(ShellE2E, HotkeyPressAndReleaseAreSeenInOrder) {
  auto sub = app_->subscribe();
  ASSERT_EQ(app_->call("register", {{"accel", "CommandOrControl+Shift+S"}}),
            (json{{"ok", nullptr}}));
  ASSERT_EQ((session_.tool({"xdotool", "key", "ctrl+shift+s"}).code), 0);
  // The first wait takes the press out of the queue, so the second one can only get what came
  // after it.
  auto press = sub->wait_for("hotkey", 5s);
  ASSERT_TRUE(press);
  EXPECT_EQ((*press)["pressed"], true);
  auto release = sub->wait_for("hotkey", 5s);
  ASSERT_TRUE(release);
  EXPECT_EQ((*release)["pressed"], false);
  // Unregistered keys fire nothing.
  app_->call("unregister_all");
  session_.tool({"xdotool", "key", "ctrl+shift+s"});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(sub->seen("hotkey").empty());
}

TEST_F(ShellE2E, HotkeyTakenByAnotherClientIsRefused) {
  auto other = std::make_unique<ForeignKeyGrab>(session_, "n", true);
  auto r = app_->call("register", {{"accel", "Alt+N"}});
  EXPECT_EQ(r, (json{{"err", "the key combination is already grabbed by another client"}}));
  // Another key still works, and the refused one is free once the other client lets go.
  EXPECT_EQ(app_->call("register", {{"accel", "Alt+S"}}), (json{{"ok", nullptr}}));
  // Dropping the object ends the other client's grab. The second try also shows that the refusal
  // left no half-made registration, which would be answered as "already registered".
  other.reset();
  EXPECT_EQ(app_->call("register", {{"accel", "Alt+N"}}), (json{{"ok", nullptr}}));
}

TEST_F(ShellE2E, AcceleratorErrors) {
  // Each entry pairs a malformed shortcut with the exact message, which quotes the faulty part or
  // the whole text as it was given.
  struct Case {
    const char* accel;
    const char* err;
  } cases[] = {
      {"", "empty shortcut"},
      {"Alt+", "empty part in shortcut \"Alt+\""},
      {"Alt+Foo", "unknown key or modifier \"Foo\""},
      {"Alt+A+B", "more than one key in shortcut \"Alt+A+B\""},
      {"Ctrl+Shift", "no key in shortcut \"Ctrl+Shift\""},
  };
  for (auto& c : cases)
    EXPECT_EQ(app_->call("register", {{"accel", c.accel}}), (json{{"err", c.err}})) << c.accel;
  // Names are compared without regard to case, so the second spelling is a duplicate; the message
  // quotes the spelling of the request.
  EXPECT_EQ(app_->call("register", {{"accel", "alt+backquote"}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(app_->call("register", {{"accel", "Alt+Backquote"}}),
            (json{{"err", "\"Alt+Backquote\" is already registered"}}));
}

TEST_F(ShellE2E, SecondStartSignalsTheFirstAndLeavesNoWindow) {
  auto sub = app_->subscribe();
  // Gets the first program's environment, so both share one session and home folder and the second
  // start can find the first.
  Child second({VANTLE_SHELL_HOST, "--anything", "file.txt"}, app_->env());
  auto code = second.wait(20s);
  ASSERT_TRUE(code) << "the second start did not end";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(sub->wait_for("vantle-toggle", 5s));
  // The work of a first instance (the early keyring read) ran once, in the first.
  std::ifstream runs(app_->home() / "first-instance.log");
  std::vector<std::string> pids;
  for (std::string l; std::getline(runs, l);) pids.push_back(l);
  // Exactly one line with the first program's id: a second line would mean that the second start
  // also ran the hook.
  EXPECT_EQ(pids, std::vector<std::string>{std::to_string(app_->process().pid())});
  auto wins = session_.tool({"xdotool", "search", "--onlyvisible", "--name", "^Vantle$"});
  std::istringstream in(wins.out);
  int n = 0;
  // Counts only non-empty lines, so empty output means no window.
  for (std::string l; std::getline(in, l);) n += !l.empty();
  EXPECT_EQ(n, 1);
}

TEST_F(ShellE2E, TrayMenuIsExportedAndRelabelled) {
  std::string layout = tray_layout(session_);
  EXPECT_NE(layout.find("'Open config.json'"), std::string::npos) << layout;
  EXPECT_NE(layout.find("'Quit'"), std::string::npos) << layout;
  // The new list replaces the whole menu, so the items it does not name must disappear as well.
  app_->call("tray", {{"items", {{{"id", "quit"}, {"label", "Выход"}}}}});
  std::this_thread::sleep_for(300ms);
  layout = tray_layout(session_);
  EXPECT_NE(layout.find("Выход"), std::string::npos) << layout;
  EXPECT_EQ(layout.find("Open config.json"), std::string::npos) << layout;
}

TEST_F(ShellE2E, ControlSocketIsPrivate) {
  struct stat st {};
  ASSERT_EQ(::stat(app_->env()["VANTLE_CONTROL_SOCKET"].c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // st_mode also holds the file type, so it is masked down to the permission bits: read and write
  // for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(app_->raw(json{{"nothing", 1}}), (json{{"err", "missing \"cmd\""}}));
}

TEST_F(ShellE2E, AutostartFileFollowsTheSwitch) {
  auto file = app_->home() / ".config/autostart/vantle.desktop";
  EXPECT_EQ(app_->call("autostart", {{"on", true}}), (json{{"ok", true}}));
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  // The path must be quoted and resolved, and the line must end right after it, with no arguments.
  EXPECT_NE(ss.str().find("Exec=\"" + fs::canonical(VANTLE_SHELL_HOST).string() + "\"\n"),
            std::string::npos)
      << ss.str();
  // Switching off removes the file; it does not just mark it as disabled.
  EXPECT_EQ(app_->call("autostart", {{"on", false}}), (json{{"ok", false}}));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ShellE2E, TrayQuitEndsTheProcessWithZero) {
  // The menu is addressed by number over D-Bus, so the number is looked up by label first.
  auto id = tray_item_id(session_, "Quit");
  ASSERT_TRUE(id);
  auto r = session_.tool({"gdbus", "call", "--session", "--dest", "app.vantle.desktop",
                          "--object-path", "/org/ayatana/NotificationItem/vantle/Menu", "--method",
                          "com.canonical.dbusmenu.Event", "--", std::to_string(*id), "clicked",
                          "<0>", "0"});
  (void)r;  // the program may end before it answers the call
  EXPECT_EQ(app_->process().wait(10s), 0);
}

TEST_F(ShellE2E, QuitEndsTheProcessWithTheGivenCode) {
  // Sent without waiting for an answer, because the host's quit branch never replies. Code 3
  // differs from the default 0, so it shows that the argument was used.
  app_->send_only(json{{"cmd", "quit"}, {"args", {{"code", 3}}}});
  EXPECT_EQ(app_->process().wait(10s), 3);
}
