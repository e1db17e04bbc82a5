// The real program under Xvfb, driven through its control socket, xdotool
// and the tray's D-Bus menu: what a user would see and what lands on disk.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>

#include "e2e/harness.h"

using namespace vantle::e2e;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

json read_json(const fs::path& p) {
  return json::parse(slurp(p), nullptr, false);
}

// Polls until `check` holds or the time is up.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return check();
}

const json kOk = json{{"ok", nullptr}};

class AppE2E : public ::testing::Test {
 protected:
  // Files written into the data folder before the start.
  void start(std::map<std::string, std::string> env = {}, bool compositor = false,
             bool window_manager = false) {
    session_ = std::make_unique<Session>(compositor);
    if (window_manager) session_->start_window_manager();
    app_ = std::make_unique<App>(*session_, VANTLE_PROGRAM, std::move(env), data_.path() / "data");
    for (auto& [name, text] : files_) spit(app_->data_dir() / name, text);
    app_->start();
    ASSERT_TRUE(app_->wait_page()) << "the page never reported its rectangle\n"
                                   << app_->stderr_text();
  }
  void TearDown() override {
    if (HasFailure() && app_)
      std::cerr << "--- program stderr ---\n" << app_->stderr_text() << "\n";
  }
  fs::path data() const { return app_->data_dir(); }
  int window_x() {
    auto p = app_->window_position();
    return p ? p->first : -99999;
  }
  json status() { return app_->call("get_status")["ok"]; }
  // The page stops reacting (no events in, no commands out), so the test alone
  // sets the hit rectangle: the native hover logic is measured, not the page's looks.
  void pin_hit_rect(double x, double y, double w, double h) {
    auto r = app_->raw(json{{"js", R"(
      window.__VANTLE__.emit = () => {};
      window.webkit.messageHandlers.vantle.postMessage = () => Promise.resolve(null);
      return true;)"}});
    ASSERT_EQ(r, (json{{"ok", true}}));
    ASSERT_EQ(app_->call("set_hit_rect", {{"x", x}, {"y", y}, {"w", w}, {"h", h}}), kOk);
  }

  // The value of a page expression (awaited), null when it fails.
  json page(const std::string& expr) {
    json r = app_->raw(json{{"js", "return await (" + expr + ");"}});
    return r.contains("ok") ? r["ok"] : json();
  }
  bool page_until(const std::string& expr, const json& want,
                  std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return page(expr) == want; }, limit);
  }

  Scratch data_;
  std::map<std::string, std::string> files_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<App> app_;
};

}  // namespace

TEST_F(AppE2E, FirstStartWritesTheDataFolderAndTheFirstLogLine) {
  start();
  EXPECT_TRUE(fs::is_directory(data() / "screens"));

  std::string config = slurp(data() / "config.json");
  auto first = config.find("\"hotkeyToggle\""), last = config.find("\"syncServer\"");
  EXPECT_NE(first, std::string::npos);
  EXPECT_LT(first, last);
  json cfg = read_json(data() / "config.json");
  ASSERT_TRUE(cfg.is_object());
  EXPECT_EQ(cfg.size(), 30u);
  EXPECT_EQ(cfg["hotkeyToggle"], "Alt+Backquote");

  json state = read_json(data() / "state.json");
  ASSERT_TRUE(state.is_object());
  for (auto key : {"pinnedShots", "pinnedProjects", "clonedProjects", "recentProjects", "vantleX",
                   "reminded", "deviceId"})
    EXPECT_TRUE(state.contains(key)) << key;
  EXPECT_EQ(state.size(), 7u);
  EXPECT_TRUE(std::regex_match(state["deviceId"].get<std::string>(), std::regex("[0-9a-f]{32}")));

  std::string log = slurp(data() / "vantle.log");
  std::string line = log.substr(0, log.find('\n') + 1);
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO  Vantle 0\.1\.0 запущен\n)")))
      << line;
  // An X11 session has nothing to say about Wayland.
  EXPECT_EQ(log.find("Wayland"), std::string::npos) << log;
}

// A Wayland session whose compositor takes the connection and never answers:
// a program that went to Wayland itself would wait there for ever. It comes
// up on the X server (XWayland's place here) and says so in its log.
TEST_F(AppE2E, AWaylandSessionRunsThroughXWaylandAndSaysWhy) {
  // GTK looks for the compositor's socket by name in the runtime folder.
  const fs::path runtime = data_.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path socket_path = runtime / "wayland-0";
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);

  start({{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", "wayland-0"}});
  EXPECT_NE(app_->window_id(), 0ul);
  const std::string why =
      "сеанс Wayland: Vantle работает через XWayland (X11) — размещению панели, режиму поверх "
      "всех окон и глобальным сочетаниям клавиш нужен X11";
  std::string log;
  EXPECT_TRUE(eventually([&] {
    log = slurp(data() / "vantle.log");
    return log.find(why) != std::string::npos;
  })) << log;
  EXPECT_EQ(log.find(why), log.rfind(why)) << "said more than once:\n" << log;
  ::close(fd);
}

TEST_F(AppE2E, PillIsVisibleAtTheTopCentre) {
  start({}, true);
  set_root_color(*session_, 0x3060a0);
  EXPECT_TRUE(eventually([&] { return window_x() == 610; })) << window_x();
  EXPECT_EQ(app_->window_position(), (std::make_pair(610, 0)));
  fs::path dir = VANTLE_ARTIFACTS;
  fs::create_directories(dir);
  fs::path shot = dir / "pill-top-centre.png";
  // The first composited frame can take a few seconds on a busy machine.
  std::optional<std::array<int, 3>> pill;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(500ms);
    auto r = session_->tool({"import", "-window", "root", shot.string()});
    ASSERT_EQ(r.code, 0) << r.out;
    pill = png_pixel(shot, 938, 5);  // in the compact pill, clear of its icon
    if (pill && (*pill)[0] + (*pill)[1] + (*pill)[2] < 150) break;
  }
  auto beside = png_pixel(shot, 700, 12);  // inside the window, outside the pill
  auto desktop = png_pixel(shot, 100, 300);
  ASSERT_TRUE(pill && beside && desktop);
  EXPECT_EQ(*beside, *desktop) << "the window around the pill is not transparent";
  EXPECT_LT((*pill)[0] + (*pill)[1] + (*pill)[2], 150) << "no dark pill at the top centre";
  EXPECT_NE(*pill, *desktop);
}

struct Placement {
  double fraction;
  int window_x;
  double offset;
};

class AppPlacement : public AppE2E, public ::testing::WithParamInterface<Placement> {};

TEST_P(AppPlacement, SavedFractionPlacesTheBar) {
  const auto& p = GetParam();
  json state = {{"pinnedShots", json::array()},
                {"pinnedProjects", json::array()},
                {"clonedProjects", json::array()},
                {"recentProjects", json::object()},
                {"vantleX", p.fraction},
                {"reminded", json::object()},
                {"deviceId", "0123456789abcdef0123456789abcdef"}};
  files_["state.json"] = state.dump(2);
  start();
  EXPECT_TRUE(eventually([&] { return window_x() == p.window_x; })) << window_x();
  EXPECT_EQ(app_->window_position()->second, 0);
  EXPECT_EQ(status()["vantleOffset"], p.offset);
}

INSTANTIATE_TEST_SUITE_P(Fractions, AppPlacement,
                         ::testing::Values(Placement{0, 0, -318}, Placement{0.5, 610, 0},
                                           Placement{0.75, 1090, 0}, Placement{1, 1220, 318}),
                         [](const auto& info) {
                           return "x" + std::to_string(int(info.param.fraction * 100));
                         });

TEST_F(AppE2E, HoverFollowsTheGrownRectangleEdges) {
  // With a compositor: without one the window is cut to the pill's own
  // outline, and the edge tolerance then belongs to what lies below.
  start({}, /*compositor=*/true);
  pin_hit_rect(318, 0, 64, 28);
  auto ev = app_->subscribe();
  session_->move_pointer(100, 600);
  ASSERT_TRUE(eventually([&] { return window_x() == 610; }));
  // Pill at window x 318..382, y 0..28; 2 px of tolerance, edges included. Window at 610.
  struct Step {
    int x, y;
    bool inside;
  } steps[] = {{610 + 316, 10, true},  {610 + 315, 10, false}, {610 + 384, 10, true},
               {610 + 385, 10, false}, {960, 30, true},        {960, 31, false},
               {960, 0, true},         {100, 600, false}};
  unsigned long bar = app_->window_id();
  for (const auto& s : steps) {
    session_->move_pointer(s.x, s.y);
    EXPECT_TRUE(ev->wait_for("vantle-hover", 3s, [&](const json& v) { return v == s.inside; }))
        << s.x << "," << s.y << " should be " << (s.inside ? "inside" : "outside");
    // Outside the pill clicks go through to what lies below the bar.
    EXPECT_EQ(session_->window_under_pointer(s.x, s.y) == bar, s.inside) << s.x << "," << s.y;
  }
}

TEST_F(AppE2E, DragSnapsToTheCentreAndSavesTheFraction) {
  start();
  ASSERT_TRUE(eventually([&] { return window_x() == 610; }));
  // The user's own path and nothing else: the pointer opens the panel, the
  // grab handle takes the press, the page starts the drag with its press
  // point and the program follows the real pointer until the release.
  auto ev = app_->subscribe();
  session_->move_pointer(960, 10);
  ASSERT_TRUE(ev->wait_for("vantle-hover", 10s, [](const json& v) { return v == true; }));
  ASSERT_TRUE(page_until(R"(document.querySelector(".pill")?.dataset.state)", "expanded"));
  // Puts the pointer on the grab handle at screen x `at` (the window at 610)
  // and presses there. The handle sits on the panel's lower edge, which moves
  // while the panel grows with its content, so the press waits until the
  // handle has kept its place for a few reads and the page sees the pointer on it.
  const std::string kMoving = R"(document.body.classList.contains("moving-vantle"))";
  int y = -1;
  auto press = [&](int at) {
    bool on_handle = false, moving = false;
    json r, last;
    int same = 0;
    // A loaded machine has been seen to miss a press on the handle: release
    // and press again, saying so (a real fault misses every time).
    for (int attempt = 0; attempt < 3 && !moving; ++attempt) {
      if (attempt > 0) {
        std::cerr << "the press did not start the page's drag; pressing again\n";
        EXPECT_EQ((session_->tool({"xdotool", "mouseup", "1"}).code), 0);
        on_handle = false;
        same = 0;
        last = json();
      }
      for (int i = 0; i < 100 && !on_handle; ++i) {
        r = page(R"((() => {
        const b = document.querySelector(".expanded.on .grab")?.getBoundingClientRect();
        return b ? [b.left, b.top, b.width, b.height] : null;
      })())");
        same = r.is_array() && r == last ? same + 1 : 0;
        last = r;
        if (same < 3) {
          std::this_thread::sleep_for(100ms);
          continue;
        }
        y = int(r[1].get<double>() + r[3].get<double>() / 2);
        session_->move_pointer(at, y);
        on_handle = page_until(R"(!!document.querySelector(".grab:hover"))", true, 1s);
      }
      ASSERT_TRUE(on_handle) << "the page never saw the pointer on the handle: " << r.dump();
      EXPECT_NEAR(r[0].get<double>() + r[2].get<double>() / 2, 350, 0.5)
          << "the handle is not at the window's centre";
      ASSERT_EQ((session_->tool({"xdotool", "mousedown", "1"}).code), 0);
      moving = page_until(kMoving, true, attempt < 2 ? 10s : 20s);
    }
    EXPECT_TRUE(moving) << "the press did not start the page's drag";
  };
  // Releases, and waits until the page's drag call has ended and its
  // "moving" state (kept 50 ms longer) is over.
  auto release = [&] {
    EXPECT_EQ((session_->tool({"xdotool", "mouseup", "1"}).code), 0);
    EXPECT_TRUE(page_until(kMoving, false)) << "the page's drag call never ended";
    page("new Promise((done) => setTimeout(() => done(true), 100))");
  };

  press(960);  // the handle's centre: the pill's centre follows the pointer
  if (HasFailure()) return;
  session_->move_pointer(1200, y);
  EXPECT_TRUE(eventually([&] { return window_x() == 850; })) << window_x();
  // A second drag while this one runs is answered at once and starts no second loop.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(app_->call_aside("drag_vantle", {{"pressX", 0}}), kOk);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  session_->move_pointer(972, y);  // 12 px from the monitor centre: snaps
  EXPECT_TRUE(eventually([&] { return window_x() == 610; })) << window_x();
  release();
  EXPECT_TRUE(eventually([&] { return read_json(data() / "state.json")["vantleX"] == 0.5; }))
      << read_json(data() / "state.json").dump();

  // Grabbed 20 px left of the centre and released away from the centre: the
  // pill keeps the point it was grabbed by, and the fraction of its centre is kept.
  press(940);
  if (HasFailure()) return;
  session_->move_pointer(1180, y);
  EXPECT_TRUE(eventually([&] { return window_x() == 850; })) << window_x();
  release();
  EXPECT_TRUE(eventually([&] {
    return read_json(data() / "state.json")["vantleX"] == 1200.0 / 1920.0;
  })) << read_json(data() / "state.json").dump();
  EXPECT_EQ(window_x(), 850);
}

TEST_F(AppE2E, CenterPutsTheBarBackAndSaysTheNewOffset) {
  json state = {{"vantleX", 1.0}, {"deviceId", "0123456789abcdef0123456789abcdef"}};
  files_["state.json"] = state.dump();
  start();
  ASSERT_TRUE(eventually([&] { return window_x() == 1220; })) << window_x();
  auto ev = app_->subscribe();
  EXPECT_EQ(app_->call("center_vantle"), kOk);
  EXPECT_TRUE(ev->wait_for("vantle-offset", 3s, [](const json& v) { return v == 0; }));
  EXPECT_TRUE(eventually([&] { return window_x() == 610; })) << window_x();
  EXPECT_EQ(read_json(data() / "state.json")["vantleX"], 0.5);
  EXPECT_EQ(status()["vantleOffset"], 0);
}

TEST_F(AppE2E, DispatcherErrorTexts) {
  start();
  struct Case {
    std::string cmd;
    json args;
    std::string err;
  } cases[] = {
      {"Get_status", json::object(), "Command Get_status not found"},
      {"get_status ", json::object(), "Command get_status  not found"},
      {"getStatus", json::object(), "Command getStatus not found"},
      {"no_such_command", json::object(), "Command no_such_command not found"},
      {"set_hit_rect",
       {{"x", 1}, {"w", 2}, {"h", 3}},
       "invalid args `y` for command `set_hit_rect`: command set_hit_rect missing required key y"},
      {"suspend_hotkeys",
       {{"on", "yes"}},
       "invalid args `on` for command `suspend_hotkeys`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (auto& c : cases) {
    auto r = app_->call(c.cmd, c.args);
    EXPECT_EQ(r, (json{{"err", c.err}})) << c.cmd;
  }
  auto bad_x = app_->call("set_hit_rect", {{"x", "1"}, {"y", 0}, {"w", 2}, {"h", 3}});
  ASSERT_TRUE(bad_x.contains("err")) << bad_x.dump();
  EXPECT_EQ(bad_x["err"].get<std::string>().rfind(
                "invalid args `x` for command `set_hit_rect`: invalid type: string", 0),
            0u)
      << bad_x.dump();
  // Integers are numbers too; and nothing changed on the refused calls.
  EXPECT_EQ(app_->call("set_hit_rect", {{"x", 1}, {"y", 0}, {"w", 2}, {"h", 3}}), kOk);
}

TEST_F(AppE2E, StatusDefaults) {
  start();
  json s = status();
  EXPECT_EQ(s["hotkeyToggle"], "Alt+Backquote");
  EXPECT_EQ(s["hotkeyScreenshot"], "Alt+S");
  EXPECT_EQ(s["hotkeyTask"], "Alt+N");
  EXPECT_EQ(s["errors"], json::array());
  EXPECT_EQ(s["screensDir"], (data() / "screens").string());
  EXPECT_EQ(s["retentionHours"], 24);
  EXPECT_EQ(s["vantleOffset"], 0);
  EXPECT_EQ(s["updateAvailable"], false);
  EXPECT_EQ(s["updateChannel"], nullptr);
  EXPECT_EQ(s["updateVersion"], nullptr);
  EXPECT_EQ(s["reminderSound"], true);
  EXPECT_EQ(s["reminderVolume"], 0.6);
  EXPECT_EQ(s["reduceMotion"], false);
  EXPECT_EQ(s["dev"], false);
  EXPECT_EQ(s["voiceEnabled"], false);
  EXPECT_EQ(s["lang"], "en");  // uiLang "auto" in a C locale
  EXPECT_EQ(s.size(), 16u);
}

struct LangCase {
  const char* ui_lang;
  const char* locale;
  const char* lang;
};

class AppLanguage : public AppE2E, public ::testing::WithParamInterface<LangCase> {};

TEST_P(AppLanguage, StatusLanguageFollowsTheRule) {
  files_["config.json"] = json{{"uiLang", GetParam().ui_lang}}.dump();
  start({{"LANG", GetParam().locale}});
  EXPECT_EQ(status()["lang"], GetParam().lang);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, AppLanguage,
    ::testing::Values(LangCase{"auto", "ru_RU.UTF-8", "ru"}, LangCase{"auto", "uk_UA.UTF-8", "ru"},
                      LangCase{"auto", "de_DE.UTF-8", "en"}, LangCase{"EN", "ru_RU.UTF-8", "ru"},
                      LangCase{"en", "ru_RU.UTF-8", "en"}),
    [](const auto& info) {
      return std::string(info.param.ui_lang) + "_" + std::string(info.param.locale).substr(0, 2);
    });

TEST_F(AppE2E, HotkeyOwnedByAnotherProgramIsReportedInErrors) {
  session_ = std::make_unique<Session>();
  auto other = std::make_unique<ForeignKeyGrab>(*session_, "n", true);
  app_ = std::make_unique<App>(*session_, VANTLE_PROGRAM, std::map<std::string, std::string>{},
                               data_.path() / "data");
  app_->start();
  ASSERT_TRUE(app_->wait_page());
  EXPECT_EQ(status()["errors"], json::array({"Alt+N is taken by another app (the key combination "
                                             "is already grabbed by another client)"}));
  // The others are in force.
  EXPECT_EQ(app_->probe("hotkeys"), json::object());
  auto ev = app_->subscribe();
  session_->tool({"xdotool", "key", "alt+grave"});
  EXPECT_TRUE(ev->wait_for("vantle-toggle", 5s));
}

// A held shortcut is one press and one release (the voice key relies on it;
// the voice module is not built yet, so the task key stands in).
TEST_F(AppE2E, HeldShortcutIsOnePressAndOneRelease) {
  start();
  EXPECT_EQ(status()["errors"], json::array());
  auto ev = app_->subscribe();
  ASSERT_EQ((session_->tool({"xdotool", "keydown", "alt+n"}).code), 0);
  std::this_thread::sleep_for(1500ms);  // the server repeats a held key after ~600 ms
  ASSERT_EQ((session_->tool({"xdotool", "keyup", "n", "keyup", "alt"}).code), 0);
  EXPECT_TRUE(eventually([&] { return app_->probe("hotkeys").contains("Alt+N"); }, 3s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app_->probe("hotkeys")["Alt+N"], (json{{"presses", 1}, {"releases", 1}}));
  EXPECT_EQ(ev->seen("task-quick-add").size(), 1u);
}

TEST_F(AppE2E, VoiceKeyIsNotRegisteredWhileVoiceIsOff) {
  start();
  session_->tool({"xdotool", "key", "alt+q"});
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(app_->probe("hotkeys").contains("Alt+Q"));
}

TEST_F(AppE2E, SecondStartSignalsTheFirstAndExits) {
  start();
  auto ev = app_->subscribe();
  Child second({VANTLE_PROGRAM, "--whatever", "C:\\file.txt"}, app_->env());
  auto code = second.wait(30s);
  ASSERT_TRUE(code) << "the second start did not end";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(ev->wait_for("vantle-toggle", 5s));
  auto wins = session_->tool({"xdotool", "search", "--onlyvisible", "--name", "^Vantle$"});
  std::istringstream in(wins.out);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += !l.empty();
  EXPECT_EQ(n, 1) << wins.out;
}

const char* kPillState = R"(document.querySelector(".pill")?.dataset.state ?? null)";

// The desktop a user types in: with or without a window manager, another
// program's window holding the keyboard.
class AppFocus : public AppE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    start({}, false, GetParam());
    other_ = std::make_unique<PlainWindow>(*session_, 200, 300, 600, 300);
    bar_ = app_->window_id();
    ASSERT_NE(bar_, 0u);
    give_focus(other_->id());
  }
  // As a user would: a click under a window manager, the focus set directly without one.
  void give_focus(unsigned long w) {
    if (GetParam())
      session_->tool({"xdotool", "windowactivate", std::to_string(w)});
    else
      session_->tool({"xdotool", "windowfocus", std::to_string(w)});
    ASSERT_TRUE(eventually([&] { return session_->focus_in(w); }, 20s));
  }
  void key(const std::string& k) { ASSERT_EQ(session_->tool({"xdotool", "key", k}).code, 0) << k; }
  bool focused(unsigned long w) {
    return eventually([&] { return session_->focus_in(w); }, 20s);
  }
  std::string focus_text() {
    return "focus " + std::to_string(session_->focused_window()) + ", bar " + std::to_string(bar_) +
           ", other " + std::to_string(other_ ? other_->id() : 0) + ", " +
           session_->tool({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).out;
  }
  // The panel opened by the hotkey stays open: no focus change of the key's
  // grab closes it once the key is back up.
  void expect_stays_expanded() {
    ASSERT_TRUE(page_until(kPillState, "expanded")) << page(kPillState);
    ASSERT_TRUE(focused(bar_)) << focus_text();
    std::this_thread::sleep_for(1500ms);  // the page sees a stray blur well within this
    EXPECT_EQ(page(kPillState), "expanded");
    EXPECT_EQ(page("window.__blurs"), 0);
  }
  void count_blurs() {
    ASSERT_EQ(page(R"((window.__blurs = 0,
                       window.addEventListener("blur", () => window.__blurs++), true))"),
              true);
  }
  std::unique_ptr<PlainWindow> other_;
  unsigned long bar_ = 0;
};

TEST_P(AppFocus, HotkeyOpensAgainAfterEscAndTheKeyboardGoesBack) {
  count_blurs();
  key("alt+grave");
  expect_stays_expanded();
  key("Escape");
  ASSERT_TRUE(page_until(kPillState, "compact")) << page(kPillState);
  EXPECT_TRUE(focused(other_->id())) << "the collapsed bar kept the keyboard; " << focus_text();
  key("a");
  key("b");
  EXPECT_TRUE(eventually([&] { return other_->typed() == "ab"; }, 20s)) << other_->typed();

  // Open again with the hotkey, close with it, type on.
  count_blurs();
  key("alt+grave");
  expect_stays_expanded();
  key("alt+grave");
  ASSERT_TRUE(page_until(kPillState, "compact")) << page(kPillState);
  EXPECT_TRUE(focused(other_->id())) << focus_text();
  key("c");
  EXPECT_TRUE(eventually([&] { return other_->typed() == "abc"; }, 20s)) << other_->typed();
}

// The bar itself holds the keyboard when the hotkey comes (it was given the
// focus some other way): the key's own grab is no blur.
TEST_P(AppFocus, HotkeyOpensWhileTheBarHoldsTheKeyboard) {
  ASSERT_EQ(app_->call("focus_window"), kOk);
  ASSERT_TRUE(focused(bar_)) << focus_text();
  count_blurs();
  key("alt+grave");
  expect_stays_expanded();
  key("Escape");
  ASSERT_TRUE(page_until(kPillState, "compact"));
  EXPECT_TRUE(focused(other_->id()));
}

// Closed with the window it came from gone, the bar lets the keyboard go all the same.
TEST_P(AppFocus, KeyboardIsLetGoWhenTheOtherWindowIsGone) {
  key("alt+grave");
  ASSERT_TRUE(page_until(kPillState, "expanded"));
  ASSERT_TRUE(focused(bar_)) << focus_text();
  other_.reset();
  key("Escape");
  ASSERT_TRUE(page_until(kPillState, "compact"));
  EXPECT_TRUE(eventually([&] { return !session_->focus_in(bar_); }, 20s)) << focus_text();
}

// After the hotkey the selected tab has the focus: Down leads into the list,
// which shows that it has the focus.
TEST_P(AppFocus, DownLeadsFromTheTabIntoTheList) {
  const char* active = R"(document.activeElement?.getAttribute("role") ?? null)";
  for (const char* into : {"Down"}) {
    key("alt+grave");
    ASSERT_TRUE(page_until(kPillState, "expanded"));
    ASSERT_TRUE(page_until(active, "tab")) << into << ": " << page(active);
    key(into);
    EXPECT_TRUE(page_until(active, "tabpanel")) << into << ": " << page(active);
    EXPECT_EQ(page(R"(getComputedStyle(document.activeElement).outlineStyle)"), "solid") << into;
    key("Escape");
    ASSERT_TRUE(page_until(kPillState, "compact"));
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, AppFocus, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

// A desktop without a compositor draws every transparent pixel black: the
// window is cut to the pill, follows it open and shut, and lets the
// compositor take over whenever one runs.
class AppShape : public AppE2E, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr unsigned kDesktop = 0x3060a0;
  static constexpr std::array<int, 3> kDesktopRgb = {0x30, 0x60, 0xa0};
  static constexpr std::array<int, 3> kBlack = {0, 0, 0};
  // The window's pixels as the screen shows them, kept for a look.
  Image shot(const std::string& name) {
    Image img = grab_screen(*session_, 610, 0, 700, 560);
    fs::path dir = VANTLE_ARTIFACTS;
    fs::create_directories(dir);
    write_png(img, dir / (name + (GetParam() ? "-openbox" : "-bare") + ".png"));
    return img;
  }
  bool shaped_to(std::optional<ShapeBox> want) {
    return eventually([&] { return bounding_shape(*session_, app_->window_id()) == want; }, 30s);
  }
  std::string shape_text() {
    auto b = bounding_shape(*session_, app_->window_id());
    return b ? fmt(*b) : "not shaped";
  }
  static std::string fmt(const ShapeBox& b) {
    return std::to_string(b.w) + "x" + std::to_string(b.h) + "+" + std::to_string(b.x) + "+" +
           std::to_string(b.y);
  }
  static bool dark(std::array<int, 3> px) { return px[0] + px[1] + px[2] < 150; }
};

TEST_P(AppShape, WithoutACompositorOnlyThePillIsDrawn) {
  start({}, false, GetParam());
  set_root_color(*session_, kDesktop);
  ASSERT_TRUE(eventually([&] { return window_x() == 610; })) << window_x();
  // The compact pill (318..382 of the window, 28 high) with its fillets,
  // which show from 7 px beside it on.
  ASSERT_TRUE(shaped_to(ShapeBox{311, 0, 78, 28})) << shape_text();
  // Pixels of the window outside the pill show the desktop, not black.
  Image img;
  ASSERT_TRUE(eventually(
      [&] {
        img = shot("no-compositor-compact");
        return !img.empty() && dark(img.at(328, 5)) && img.at(328, 5) != kBlack &&
               img.at(200, 12) == kDesktopRgb;
      },
      30s));
  for (auto [x, y] : {std::pair{5, 5}, {300, 12}, {400, 12}, {350, 40}, {350, 300}, {695, 555}})
    EXPECT_EQ(img.at(x, y), kDesktopRgb) << x << "," << y;
  EXPECT_NE(img.at(318, 10), kDesktopRgb);  // the pill's side
  EXPECT_NE(img.at(350, 27), kDesktopRgb);  // the middle of its lower edge
  EXPECT_EQ(img.at(318, 27), kDesktopRgb);  // the rounded corner is cut

  // The open panel, once its motion has settled: 640 wide, as high as its
  // content, and the window cut to it.
  ASSERT_EQ(page(R"((window.__VANTLE__.emit("vantle-toggle", null), true))"), true);
  ASSERT_TRUE(page_until(kPillState, "expanded"));
  const char* box = R"((() => {
    const r = document.querySelector(".pill").getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.width), Math.round(r.height)]; })())";
  json pill;
  ASSERT_TRUE(eventually(
      [&] {
        pill = page(box);
        if (!pill.is_array() || pill[1] != 640) return false;
        std::this_thread::sleep_for(300ms);
        return page(box) == pill;  // no longer moving
      },
      60s))
      << pill.dump();
  const int left = pill[0], width = pill[1], height = pill[2];
  const ShapeBox open{left - 7, 0, width + 14, height};
  ASSERT_TRUE(shaped_to(open)) << shape_text() << " for the pill " << pill.dump();
  ASSERT_LT(height + 50, 560);
  ASSERT_TRUE(eventually(
      [&] {
        img = shot("no-compositor-expanded");
        return img.at(350, height / 2) != kDesktopRgb && img.at(350, height / 2) != kBlack;
      },
      30s));
  EXPECT_EQ(img.at(left - 10, 100), kDesktopRgb);
  EXPECT_EQ(img.at(left + width + 10, 100), kDesktopRgb);
  EXPECT_EQ(img.at(350, height + 3), kDesktopRgb);
  // Nothing of the window is left black: the pill's own pixels are its surface.
  int black = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) black += img.at(x, y) == kBlack;
  EXPECT_LT(black, 40) << "black pixels in the window";

  // A compositor starts: the window is whole again and its transparency
  // shows the desktop (clear of the panel's shadow).
  session_->start_compositor();
  ASSERT_TRUE(shaped_to(std::nullopt)) << shape_text();
  EXPECT_TRUE(eventually(
      [&] {
        img = shot("compositor-expanded");
        return img.at(350, height / 2) != kDesktopRgb && img.at(350, height + 50) == kDesktopRgb;
      },
      30s));
  // It goes away: cut to the pill again.
  session_->stop_compositor();
  EXPECT_TRUE(shaped_to(open)) << shape_text();
}

INSTANTIATE_TEST_SUITE_P(Desktops, AppShape, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

TEST_F(AppE2E, TrayLabelsFollowTheLanguage) {
  files_["config.json"] = json{{"uiLang", "ru"}}.dump();
  start();
  std::string layout;
  ASSERT_TRUE(eventually([&] { return !(layout = tray_layout(*session_)).empty(); }));
  for (auto label : {"Открыть config.json", "Папка скринов", "Выход"})
    EXPECT_NE(layout.find(label), std::string::npos) << label << "\n" << layout;

  json cfg = app_->call("get_config")["ok"];
  cfg["uiLang"] = "en";
  ASSERT_EQ(app_->call("save_config", {{"cfg", cfg}}), kOk);
  EXPECT_TRUE(eventually(
      [&] { return tray_layout(*session_).find("Open config.json") != std::string::npos; }));
  layout = tray_layout(*session_);
  for (auto label : {"Open config.json", "Screenshots folder", "Quit"})
    EXPECT_NE(layout.find(label), std::string::npos) << label << "\n" << layout;
  EXPECT_EQ(layout.find("Выход"), std::string::npos);
}

TEST_F(AppE2E, TrayQuitEndsWithZero) {
  start();
  std::optional<int> id;
  ASSERT_TRUE(eventually([&] { return (id = tray_item_id(*session_, "Quit")).has_value(); }));
  auto r = session_->tool({"gdbus", "call", "--session", "--dest", "app.vantle.desktop",
                           "--object-path", "/org/ayatana/NotificationItem/vantle/Menu", "--method",
                           "com.canonical.dbusmenu.Event", "--", std::to_string(*id), "clicked",
                           "<0>", "0"});
  (void)r;  // the program may end before it answers the call
  EXPECT_EQ(app_->process().wait(15s), 0);
  EXPECT_TRUE(app_->window_id() == 0);
}

TEST_F(AppE2E, CrashedPageIsReloadedAndLogged) {
  start();
  ASSERT_TRUE(app_->raw(json{{"js", "window.__mark = 1; return 1;"}}).contains("ok"));
  int killed = 0;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::ifstream st(e.path() / "stat");
    std::string line;
    if (!std::getline(st, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == app_->process().pid())
      killed += ::kill(std::stoi(e.path().filename()), SIGKILL) == 0;
  }
  ASSERT_GT(killed, 0);
  EXPECT_TRUE(eventually(
      [&] {
        return slurp(data() / "vantle.log")
                   .find("WebView2: процесс интерфейса упал — перезагружаю") != std::string::npos;
      },
      20s));
  EXPECT_TRUE(eventually(
      [&] {
        auto r =
            app_->raw(json{{"js", "return window.__mark === undefined && !!window.__VANTLE__;"}});
        return r.value("ok", json(false)) == true;
      },
      30s));
}

class AppLogRotation : public AppE2E, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AppLogRotation, RotatesOnlyPastTheLimit) {
  const std::size_t size = GetParam();
  std::string old(size - 1, 'x');
  old += '\n';
  files_["vantle.log"] = old;
  start();
  std::string log = slurp(data() / "vantle.log");
  bool rotated = size > 1048576;
  if (rotated) {
    EXPECT_EQ(fs::file_size(data() / "vantle.log.1"), size);
    EXPECT_EQ(log.find("INFO  Vantle 0.1.0 запущен"), 20u) << log.substr(0, 80);
  } else {
    EXPECT_FALSE(fs::exists(data() / "vantle.log.1"));
    EXPECT_EQ(log.substr(0, size), old);
    EXPECT_NE(log.find("INFO  Vantle 0.1.0 запущен", size), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AppLogRotation,
                         ::testing::Values(std::size_t(1048576), std::size_t(1048577)));

TEST_F(AppE2E, VerifyInstallerModeOpensNothing) {
  session_ = std::make_unique<Session>();
  app_ = std::make_unique<App>(*session_, VANTLE_PROGRAM, std::map<std::string, std::string>{},
                               data_.path() / "data");
  auto env = app_->env();
  Child none({VANTLE_PROGRAM, "--verify-release-installer"}, env);
  EXPECT_EQ(none.wait(30s), 2);
  spit(data_.path() / "Vantle_9.9.9_x64-setup.exe", "not an installer");
  Child bad({VANTLE_PROGRAM, "--verify-release-installer",
             (data_.path() / "Vantle_9.9.9_x64-setup.exe").string()},
            env);
  EXPECT_EQ(bad.wait(30s), 2);
  EXPECT_FALSE(fs::exists(data_.path() / "data"));  // no set-up ran
}
