// Single instance, start at login and the file dialogs under Wine.
#include "platform/windows/app_integration.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/windows/processes.h"
#include "win_test_util.h"

namespace vantle::win {
namespace {

using namespace std::chrono_literals;

// The process id keeps runs at the same time apart and away from an installed program's own entry.
// Within one process the same name gives the same options each time, which the registry lookup
// below relies on.
AppIntegrationOptions options(const std::string& name) {
  AppIntegrationOptions o;
  o.instance_name = name + "-" + std::to_string(GetCurrentProcessId());
  o.run_value = o.instance_name;
  o.exe = "C:\\Program Files\\Vantle Test\\Vantle.exe";
  return o;
}

TEST(WinAutostart, PerUserRunKey) {
  WinAppIntegration app(options("VantleAutostartTest"));
  // Starts from a known state: off, whatever was there before.
  ASSERT_TRUE(app.set_autostart(false));
  EXPECT_EQ(app.autostart_enabled().value(), false);
  ASSERT_TRUE(app.set_autostart(true));
  EXPECT_EQ(app.autostart_enabled().value(), true);
  wchar_t value[512];
  // RegGetValueW takes the size in bytes, not characters, and writes the used size back.
  DWORD size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         widen(options("VantleAutostartTest").run_value).c_str(), RRF_RT_REG_SZ,
                         nullptr, value, &size),
            ERROR_SUCCESS);
  // The quotes belong to the stored value. The path contains spaces, and without quotes the
  // command line could be split after C:\Program.
  EXPECT_EQ(std::wstring(value), L"\"C:\\Program Files\\Vantle Test\\Vantle.exe\"");
  ASSERT_TRUE(app.set_autostart(false));
  EXPECT_EQ(app.autostart_enabled().value(), false);
  EXPECT_TRUE(app.set_autostart(false));  // already off
}

// Collects what the first instance is told. One callback stores arguments and folder, the other
// counts in seconds, which is a number of second starts and not a time.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> args;
  std::vector<std::string> cwds;
  int seconds = 0;
  // Both callbacks keep a pointer to this object, so it has to outlive their last call.
  void attach(WinAppIntegration& app) {
    app.on_second_instance_request([this](std::vector<std::string> a, std::string cwd) {
      std::lock_guard lk(mu);
      args.push_back(std::move(a));
      cwds.push_back(std::move(cwd));
    });
    app.on_second_instance([this] {
      std::lock_guard lk(mu);
      ++seconds;
      cv.notify_all();
    });
  }
  bool wait(int n) {
    std::unique_lock lk(mu);
    // The count is checked before waiting, so a start that was reported earlier is not missed. It
    // is a running total: wait(2) means two starts since attach.
    return cv.wait_for(lk, 20s, [&] { return seconds >= n; });
  }
};

TEST(WinSingleInstance, SecondStartHandsOverToTheFirst) {
  auto o = options("VantleInstanceTest");
  auto first = std::make_unique<WinAppIntegration>(o);
  Received got;
  got.attach(*first);
  ASSERT_EQ(first->claim_instance().value(), true);
  // S-1- begins a Windows security identifier, so the key is tied to the user.
  EXPECT_NE(first->instance_key().find("S-1-"), std::string::npos) << first->instance_key();

  {
    WinAppIntegration second(o);
    ASSERT_EQ(second.claim_instance().value(), false);
    // The letter ü and the space show that arguments arrive whole and in Unicode.
    ASSERT_TRUE(second.signal_first({"--x", "ü v"}, "C:\\w"));
  }
  ASSERT_TRUE(got.wait(1));
  {
    std::lock_guard lk(got.mu);
    EXPECT_EQ(got.args[0], (std::vector<std::string>{"--x", "ü v"}));
    EXPECT_EQ(got.cwds[0], "C:\\w");
  }

  // Another process of the same user.
  WinProcesses p;
  platform::SpawnSpec s;
  // The helper program takes the same instance name, so it meets the claim held by this process.
  s.argv = {test::win::child_path(), "second-start", o.instance_name};
  auto r = p.run(s, 60s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "handed");
  ASSERT_TRUE(got.wait(2));
  {
    std::lock_guard lk(got.mu);
    EXPECT_EQ(got.args[1], (std::vector<std::string>{"--from-child", "a b"}));
    EXPECT_EQ(got.cwds[1], "C:\\start dir");
  }

  // Once the first has ended, the next start is the first again.
  first.reset();
  // The same command now prints first instead of handed, because reset() gave up the claim.
  r = p.run(s, 60s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "first");
}

TEST(WinSingleInstance, NoFirstWindowAnswersWithAnError) {
  WinAppIntegration lonely(options("VantleNobodyTest"));
  // Nobody has claimed this name, so the call gives up after 300 ms and returns an error.
  auto r = lonely.signal_first({}, "C:\\", 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the running Vantle did not answer");
}

// The dialog shows and a cancel answers "nothing picked".
TEST(WindowedDialogs, CancelledFolderAndFileDialogs) {
  WinAppIntegration app(options("VantleDialogTest"));
  for (bool folder : {true, false}) {
    std::string title = folder ? "Pick a folder ü" : "Pick a file ü";
    // The call blocks until the dialog closes, so it runs on a second thread while this one finds
    // the window and cancels it.
    auto picked = std::async(std::launch::async, [&] {
      return folder ? app.pick_folder(title) : app.pick_file(title, {"*.exe", "*.txt"});
    });
    HWND dialog = nullptr;
    auto end = std::chrono::steady_clock::now() + 30s;
    // The window is found by its title, looked up every 50 ms for up to 30 seconds.
    while (!(dialog = FindWindowW(nullptr, widen(title).c_str())) &&
           std::chrono::steady_clock::now() < end)
      Sleep(50);
    ASSERT_TRUE(dialog) << title;
    // Sends the command of the Cancel button without waiting for the dialog to handle it.
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_EQ(picked.wait_for(30s), std::future_status::ready);
    auto r = picked.get();
    ASSERT_TRUE(r) << r.error();
    // A cancel is a success with nothing inside, not an error.
    EXPECT_FALSE(*r);
  }
}

}  // namespace
}  // namespace vantle::win
