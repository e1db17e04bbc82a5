// The real page, served from the embedded assets by the real shell under
// Xvfb: what it reports, how it follows events, and what a user sees.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/harness.h"

using namespace vantle::e2e;

namespace {

json js(App& app, const std::string& body) {
  return app.raw(json{{"js", body}});
}

// Polls a page expression until it equals `want`.
bool page_until(App& app, const std::string& expr, const json& want,
                std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = js(app, "return " + expr + ";");
    if (r.contains("ok") && r["ok"] == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

const char* kState = R"(document.querySelector(".pill")?.dataset.state ?? null)";

fs::path artifacts() {
  fs::path dir = VANTLE_ARTIFACTS;
  fs::create_directories(dir);
  return dir;
}

// The page as the bare shell serves it: the shell host answers set_hit_rect
// and keeps the last rectangle; every other command is "not found".
class PageOnShell : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>(session_, VANTLE_SHELL_HOST);
    app_->start();
  }
  Session session_{true};
  std::unique_ptr<App> app_;
};

TEST_F(PageOnShell, LoadsFromTheEmbeddedAssetsAndReportsThePill) {
  ASSERT_TRUE(page_until(*app_, "!!document.querySelector('.pill .compact')", true))
      << app_->stderr_text();
  auto info = js(*app_, R"(
    const scripts = [...document.scripts].map((s) => s.src);
    return { origin: location.origin, scripts, lang: document.documentElement.lang,
             bridge: typeof window.__VANTLE__.emit };)");
  ASSERT_TRUE(info.contains("ok")) << info.dump();
  ASSERT_EQ(info["ok"]["scripts"].size(), 1u);
  EXPECT_NE(info["ok"]["scripts"][0].get<std::string>().find("/assets/index-"), std::string::npos);
  EXPECT_EQ(info["ok"]["bridge"], "function") << "the page took over event delivery";
  // The shell has no get_status: the page shows that failure, then settles back to compact.
  auto rect = [&] { return app_->call("get_hit_rect")["ok"]; };
  // The shell starts with the compact rectangle too, so wait for the page's own call.
  auto settled = [&] {
    auto r = rect();
    return r["calls"].get<int>() >= 1 &&
           r["rect"] == json({{"x", 318}, {"y", 0}, {"w", 64}, {"h", 28}});
  };
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!settled() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rect()["rect"], json({{"x", 318}, {"y", 0}, {"w", 64}, {"h", 28}}));
  EXPECT_GE(rect()["calls"].get<int>(), 1);
  // A toolkit call the toolkit refused says so only on stderr, and what it
  // should have set stays at its default.
  EXPECT_EQ(app_->stderr_text().find("CRITICAL"), std::string::npos) << app_->stderr_text();
}

TEST_F(PageOnShell, EventExpandsThePanelAndTheRectangleFollows) {
  ASSERT_TRUE(page_until(*app_, kState, "compact", 30s)) << app_->stderr_text();
  ASSERT_EQ(app_->call("emit", {{"event", "vantle-toggle"}}), (json{{"ok", nullptr}}));
  ASSERT_TRUE(page_until(*app_, kState, "expanded"));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  json rect;
  while (std::chrono::steady_clock::now() < deadline) {
    rect = app_->call("get_hit_rect")["ok"]["rect"];
    if (rect["w"] == 640) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(rect["w"], 640);
  EXPECT_EQ(rect["x"], 30);
  // Let the motion settle, then keep a picture of the panel.
  std::this_thread::sleep_for(1500ms);
  auto pos = app_->window_position();
  ASSERT_TRUE(pos);
  auto shot = artifacts() / "page-expanded.png";
  auto r =
      session_.tool({"import", "-window", "root", "-crop",
                     "700x560+" + std::to_string(pos->first) + "+" + std::to_string(pos->second),
                     "+repage", shot.string()});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_GT(fs::file_size(shot), 1000u);

  ASSERT_EQ(app_->call("emit", {{"event", "vantle-toggle"}}), (json{{"ok", nullptr}}));
  EXPECT_TRUE(page_until(*app_, kState, "compact"));
}

#ifdef VANTLE_PROGRAM
// The whole program: the real pointer over the pill opens the panel.
TEST(PageInProgram, RealPointerOpensThePanelAndCommandsRoundTrip) {
  Session session(true);
  App app(session, VANTLE_PROGRAM);
  app.start();
  ASSERT_TRUE(page_until(app, kState, "compact", 30s)) << app.stderr_text();
  auto status = js(app,
                   "return await window.webkit.messageHandlers.vantle.postMessage("
                   "{cmd: 'get_status', args: {}, key: window.__VANTLE__.key});");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_TRUE(status["ok"].contains("lang"));
  auto pos = app.window_position();
  ASSERT_TRUE(pos);
  auto sub = app.subscribe();
  session.move_pointer(pos->first + 350, pos->second + 12);
  EXPECT_TRUE(sub->wait_for("vantle-hover", 10s, [](const json& p) { return p == true; }));
  EXPECT_TRUE(page_until(app, kState, "expanded"));
  std::this_thread::sleep_for(1500ms);
  auto shot = artifacts() / "program-expanded.png";
  session.tool({"import", "-window", "root", "-crop",
                "700x560+" + std::to_string(pos->first) + "+" + std::to_string(pos->second),
                "+repage", shot.string()});
  EXPECT_TRUE(fs::exists(shot));
  // Inside the panel but far outside the compact pill: the program has the
  // panel's rectangle, so the pointer is still "inside".
  sub->clear();
  session.move_pointer(pos->first + 60, pos->second + 60);
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(sub->seen("vantle-hover").empty())
      << "the program did not get the expanded hit rectangle";
  EXPECT_TRUE(page_until(app, kState, "expanded", 1s));
  session.move_pointer(pos->first + 350, pos->second + 700);
  EXPECT_TRUE(sub->wait_for("vantle-hover", 10s, [](const json& p) { return p == false; }));
  EXPECT_TRUE(page_until(app, kState, "compact"));
}

// Nobody can see the bar while the screen is locked or another window covers
// all of it: the page's animations wait, and go on when it is seen again.
TEST(PageInProgram, AnimationsWaitWhileTheBarCannotBeSeen) {
  Session session(true);
  App app(session, VANTLE_PROGRAM);
  app.start();
  ASSERT_TRUE(page_until(app, kState, "compact", 30s)) << app.stderr_text();
  const std::string drift =
      "document.querySelector('.layer.compact .mascot').getAnimations()[0]?.playState ?? null";
  ASSERT_TRUE(page_until(app, drift, "running"));
  auto locker = [&](bool active) {
    return session
        .tool({"gdbus", "emit", "--session", "--object-path", "/org/freedesktop/ScreenSaver",
               "--signal", "org.freedesktop.ScreenSaver.ActiveChanged", active ? "true" : "false"})
        .code;
  };
  ASSERT_EQ(locker(true), 0);
  EXPECT_TRUE(page_until(app, drift, "paused"));
  ASSERT_EQ(locker(false), 0);
  EXPECT_TRUE(page_until(app, drift, "running"));

  auto pos = app.window_position();
  ASSERT_TRUE(pos);
  {
    PlainWindow cover(session, pos->first - 10, pos->second, 720, 600);
    EXPECT_TRUE(page_until(app, drift, "paused"));
  }
  EXPECT_TRUE(page_until(app, drift, "running"));
  {
    // Part of the bar stays in sight.
    PlainWindow part(session, pos->first + 100, pos->second, 300, 600);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(page_until(app, drift, "running", 1s));
  }
}

#endif

}  // namespace
