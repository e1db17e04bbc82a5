/*
 * Checks how commands are registered, called by name and answered. The dispatcher tests add
 * handlers to a fresh Dispatcher, call them with a JSON object and compare the answer or the exact
 * error text. Compile-time checks settle which handler types can be registered at all, and the
 * last test goes through a FakeHost and its own dispatcher.
 */
#include "host/dispatcher.h"

#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::host;

// Each name differs from the registered one only in case, a trailing space or camel case, and the
// error repeats it as it was given.
TEST(Dispatcher, UnknownNamesAreMatchedExactly) {
  Dispatcher d;
  d.add("get_status", Runs::EventLoop, [](const Args&) -> Result<Answer> { return Answer(1); });
  for (std::string name : {"Get_status", "get_status ", "getStatus"}) {
    auto r = d.call(name, json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
  EXPECT_EQ(d.call("get_status", json::object()).value(), 1);
}

// The handler reads x before y. A good x with no y fails on y, and a text x fails on x although y
// is good; ran shows that neither call got past the reads.
TEST(Dispatcher, FirstBadArgumentEndsTheCall) {
  Dispatcher d;
  int ran = 0;
  d.add("set_hit_rect", Runs::EventLoop, [&](const Args& a) -> Result<Answer> {
    VANTLE_TRY(a.number("x"));
    VANTLE_TRY(a.number("y"));
    ++ran;
    return nullptr;
  });
  auto r = d.call("set_hit_rect", json{{"x", 1}});
  EXPECT_EQ(
      r.error(),
      "invalid args `y` for command `set_hit_rect`: command set_hit_rect missing required key y");
  r = d.call("set_hit_rect", json{{"x", "1"}, {"y", 2}});
  EXPECT_EQ(
      r.error(),
      "invalid args `x` for command `set_hit_rect`: invalid type: string \"1\", expected f64");
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(d.call("set_hit_rect", json{{"x", 1}, {"y", 2}}).has_value());
}

// Answers keep the order their keys were set in.
TEST(Dispatcher, AnswersKeepTheirKeyOrder) {
  // The keys are set out of alphabetical order at both levels, so an object that sorts them would
  // give a different text.
  Dispatcher d;
  d.add("status", Runs::EventLoop, [](const Args&) -> Result<Answer> {
    Answer out = Answer::object();
    out["zeta"] = 1;
    out["alpha"] = Answer{{"y", 1}, {"b", 2}};
    out["mid"] = nullptr;
    return out;
  });
  auto r = d.call("status", json::object());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(), R"({"zeta":1,"alpha":{"y":1,"b":2},"mid":null})");
}

// A handler that builds a sorted json answer is not taken: its objects would
// reach the page with their keys sorted.
template <typename F>
concept Registrable = requires(Dispatcher& d, F f) {
  // Satisfied only if add() compiles with such a handler, so a refusal shows as false here and not
  // as a build error.
  d.add("cmd", Runs::EventLoop, f);
};
static_assert(!Registrable<decltype([](const Args&) -> Result<json> { return json(1); })>);
static_assert(!Registrable<decltype([](const Args&) { return json::object(); })>);
static_assert(Registrable<decltype([](const Args&) -> Result<Answer> { return Answer(1); })>);

TEST(Dispatcher, U32RangeAndOptionalText) {
  Dispatcher d;
  d.add("mail_read", Runs::Async, [](const Args& a) -> Result<Answer> {
    auto uid = VANTLE_TRY(a.u32("uid"));
    auto base = VANTLE_TRY(a.opt_text("baseUrl"));
    return Answer{{"uid", uid}, {"base", base ? *base : "none"}};
  });
  // The runner starts the handler on another thread, yet call() still returns the handler's own
  // answer or error.
  d.set_async_runner([](std::function<void()> fn) { std::thread(std::move(fn)).detach(); });
  // Both neighbours of the u32 range are refused: -1 lies just below 0, and 4294967296 is one more
  // than the largest value, 4294967295.
  EXPECT_EQ(
      d.call("mail_read", json{{"uid", -1}}).error(),
      "invalid args `uid` for command `mail_read`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(d.call("mail_read", json{{"uid", 4294967296ull}}).error(),
            "invalid args `uid` for command `mail_read`: invalid value: integer `4294967296`, "
            "expected u32");
  // An explicit null counts as an absent optional text, so the handler falls back to "none".
  auto ok = d.call("mail_read", json{{"uid", 7}, {"baseUrl", nullptr}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["base"], "none");
}

#include "support/fake_host.h"

TEST(FakeHost, EventsReachTheFakeWebViewAndCommandsItsDispatcher) {
  vantle::test::FakeHost h;
  h.emit("tasks-due", json::array());
  EXPECT_EQ(h.fp.webview.events_named("tasks-due").size(), 1u);
  h.dispatcher().add("ping", Runs::EventLoop,
                     [](const Args&) -> Result<Answer> { return Answer("pong"); });
  EXPECT_EQ(h.dispatcher().call("ping", json::object()).value(), "pong");
  EXPECT_TRUE(std::filesystem::is_directory(h.paths().profile_dir));
}
