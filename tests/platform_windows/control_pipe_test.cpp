// The test builds' control pipe on its own: commands reach the handler on the
// UI thread and answer in order, events stream to subscribers, bad lines get
// an error, and a pipe of the same name made first is never joined.
#include "platform/windows/control_pipe.h"

#include <gtest/gtest.h>

#include "control_client.h"
#include "platform/windows/text.h"
#include "support/fakes.h"

namespace vantle::win {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::win::Events;
using test::win::Pipe;

std::wstring unique_name(const char* what) {
  return L"\\\\.\\pipe\\vantle-pipe-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         widen(what);
}

struct Served {
  test::FakeUiLoop ui;
  ControlPipe pipe{ui,
                   [this](const std::string& cmd, const json& args, platform::WebView::Reply r) {
                     on_ui = ui.on_ui_thread();
                     if (cmd == "fail") return r(fail(std::string("refused")));
                     // Key order kept as the handler gives it.
                     r(ordered_json{{"z", cmd}, {"a", args}});
                   },
                   [](const std::string& what) -> json {
                     return what == "tray" ? json{{"shown", true}} : json(nullptr);
                   }};
  bool on_ui = false;
};

// A pipe's threads live as long as the program, as in the shell.
Served& served() {
  return *new Served;
}

TEST(ControlPipe, CommandsProbesAndBadLines) {
  Served& s = served();
  std::wstring name = unique_name("commands");
  ASSERT_TRUE(s.pipe.start(narrow(name)));
  Pipe c(name, std::chrono::seconds(5));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.call("echo", {{"n", 1}}), (json{{"ok", {{"z", "echo"}, {"a", {{"n", 1}}}}}}));
  EXPECT_TRUE(s.on_ui);
  EXPECT_EQ(c.call("fail"), (json{{"err", "refused"}}));

  struct Case {
    std::string line;
    json answer;
  };
  for (const Case& k : std::vector<Case>{
           {"not json", {{"err", "expected one JSON object per line"}}},
           {"[1,2]", {{"err", "expected one JSON object per line"}}},
           {R"({"args":{}})", {{"err", "missing \"cmd\""}}},
           {R"({"probe":"tray"})", {{"ok", {{"shown", true}}}}},
           {R"({"probe":"unknown"})", {{"ok", nullptr}}},
       }) {
    std::string line = k.line + "\r\n";
    DWORD wrote = 0;
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << k.line;
    ASSERT_TRUE(WriteFile(h, line.data(), DWORD(line.size()), &wrote, nullptr));
    char buf[512];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr)) << k.line;
    CloseHandle(h);
    std::string back(buf, got);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.back(), '\n');
    EXPECT_EQ(json::parse(back), k.answer) << k.line;
  }
  // The first connection still answers after the others came and went.
  EXPECT_EQ(c.call("again"), (json{{"ok", {{"z", "again"}, {"a", json::object()}}}}));
}

TEST(ControlPipe, EventsReachEverySubscriber) {
  Served& s = served();
  std::wstring name = unique_name("events");
  ASSERT_TRUE(s.pipe.start(narrow(name)));
  Events one(name), two(name);
  ASSERT_TRUE(one.subscribed());
  ASSERT_TRUE(two.subscribed());
  s.pipe.broadcast("vantle-toggle", nullptr);
  EXPECT_TRUE(one.wait_for("vantle-toggle"));
  EXPECT_TRUE(two.wait_for("vantle-toggle"));
}

TEST(ControlPipe, RefusesANameTakenBeforeAndNamesOutsideThePipes) {
  std::wstring name = unique_name("taken");
  HANDLE squatter = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  Served& s = served();
  EXPECT_FALSE(s.pipe.start(narrow(name)));
  CloseHandle(squatter);
  for (const char* bad : {"C:\\temp\\control", "vantle", "\\\\server\\pipe\\vantle"})
    EXPECT_FALSE(s.pipe.start(bad)) << bad;
}

}  // namespace
}  // namespace vantle::win
