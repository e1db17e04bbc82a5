// Vantle.exe itself under Wine on a private X display, with the stand-in web
// view: driven through its test control pipe the way the page drives it.
// It starts with its shortcuts and tray icon, answers a second start, keeps a
// key in the real Credential Manager, pastes into another program's edit
// control through its own paste path, saves what the snipping address leaves
// on the clipboard, and drags a screenshot into another program's window.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "control_client.h"
#include "drop_target.h"
#include "platform/windows/desktop.h"
#include "platform/windows/shortcuts.h"
#include "platform/windows/text.h"
#include "win_test_util.h"

namespace vantle::win {
namespace {

using json = nlohmann::json;
using test::win::EditWindow;
using test::win::Events;
using test::win::eventually;
using test::win::Pipe;
using namespace std::chrono_literals;

std::wstring own_folder() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  std::wstring path(buf, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

struct Started {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

// Vantle.exe beside this program, with the test's environment and `args`.
Started start_vantle(const std::wstring& args = L"") {
  std::wstring exe = own_folder() + L"Vantle.exe";
  std::wstring line = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Its error output joins ours.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi))
    return {};
  CloseHandle(pi.hThread);
  return {pi.hProcess, pi.dwProcessId};
}

class VantleExe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    data_ = std::filesystem::path(tmp) / ("vantle-e2e-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(data_);
    pipe_name_ = L"\\\\.\\pipe\\vantle-e2e-" + std::to_wstring(GetCurrentProcessId());
    SetEnvironmentVariableW(L"VANTLE_DATA_DIR", data_.wstring().c_str());
    SetEnvironmentVariableW(L"VANTLE_CONTROL_SOCKET", pipe_name_.c_str());
    first_ = start_vantle();
  }
  static void TearDownTestSuite() {
    if (first_.process) {
      TerminateProcess(first_.process, 0);
      WaitForSingleObject(first_.process, 10000);
      CloseHandle(first_.process);
    }
    std::error_code ec;
    // The program's own log tells why, when a case failed.
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0)
      for (auto& e : std::filesystem::recursive_directory_iterator(data_, ec))
        if (e.path().filename() == "vantle.log") {
          std::ifstream in(e.path());
          std::cerr << "--- " << e.path().string() << "\n" << in.rdbuf() << "\n";
        }
    std::filesystem::remove_all(data_, ec);
  }
  void SetUp() override {
    ASSERT_TRUE(first_.process) << "Vantle.exe did not start: " << last_error_text();
    pipe_ = std::make_unique<Pipe>(pipe_name_);
    ASSERT_TRUE(pipe_->ok()) << "no control pipe: " << last_error_text();
  }

  static inline std::filesystem::path data_;
  static inline std::wstring pipe_name_;
  static inline Started first_;
  std::unique_ptr<Pipe> pipe_;
};

// What the system answers another program asking for the keys of `accel`
// now: 0 when it may take them (they are given back at once).
DWORD take_keys(const std::string& accel) {
  auto hk = parse_hotkey(accel);
  if (!hk) return ERROR_INVALID_PARAMETER;
  SetLastError(0);
  if (!RegisterHotKey(nullptr, 3, hk->mods | MOD_NOREPEAT, hk->vk)) return GetLastError();
  UnregisterHotKey(nullptr, 3);
  return 0;
}

TEST_F(VantleExe, HoldsItsShortcutsAndShowsItsTrayIcon) {
  json status = pipe_->call("get_status");
  ASSERT_TRUE(status.contains("ok")) << status;
  EXPECT_EQ(status["ok"]["errors"], json::array()) << status;
  // Another program asking for the same keys is refused while Vantle holds them.
  for (const char* key : {"hotkeyToggle", "hotkeyScreenshot", "hotkeyTask"})
    EXPECT_EQ(take_keys(status["ok"][key]), DWORD(ERROR_HOTKEY_ALREADY_REGISTERED)) << key;
  // Keys nobody holds are free to this program: the refusals above are Vantle's doing.
  EXPECT_EQ(take_keys("Alt+Shift+F9"), 0u);

  pipe_->send({{"probe", "tray"}});
  EXPECT_EQ(pipe_->read(), (json{{"ok", {{"shown", true}}}}));
  // The icon's window belongs to the program.
  HWND tray = FindWindowW(L"VantleTray", nullptr);
  ASSERT_TRUE(tray);
  DWORD pid = 0;
  GetWindowThreadProcessId(tray, &pid);
  EXPECT_EQ(pid, first_.pid);
  // So does the bar: a tool window, shown, top-most.
  HWND bar = FindWindowW(L"VantleBar", nullptr);
  ASSERT_TRUE(bar);
  GetWindowThreadProcessId(bar, &pid);
  EXPECT_EQ(pid, first_.pid);
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_TRUE(GetWindowLongPtrW(bar, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(GetWindowLongPtrW(bar, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(VantleExe, AShortcutAnotherProgramTookIsReportedAndTheOthersStay) {
  json status = pipe_->call("get_status");
  ASSERT_TRUE(status.contains("ok")) << status;
  const std::string task = status["ok"]["hotkeyTask"], toggle = status["ok"]["hotkeyToggle"];
  // Suspended, the program holds none of its keys.
  ASSERT_EQ(pipe_->call("suspend_hotkeys", {{"on", true}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(take_keys(toggle), 0u);
  auto hk = parse_hotkey(task);
  ASSERT_TRUE(hk);
  ASSERT_TRUE(RegisterHotKey(nullptr, 4, hk->mods | MOD_NOREPEAT, hk->vk));
  // Taken meanwhile by this program: registering again names it, with the system's reason.
  json back = pipe_->call("suspend_hotkeys", {{"on", false}});
  ASSERT_TRUE(back.contains("err")) << back;
  const std::string text = back["err"];
  EXPECT_TRUE(text.starts_with(task + " is taken by another app (") ||
              text.starts_with(task + " занято другой программой ("))
      << text;
  EXPECT_NE(text.find("1409"), std::string::npos) << text;
  EXPECT_EQ(pipe_->call("get_status")["ok"]["errors"], json::array({text}));
  EXPECT_NE(take_keys(toggle), 0u);  // the others are in force
  // Given back, the program takes it on the next registration.
  UnregisterHotKey(nullptr, 4);
  EXPECT_EQ(pipe_->call("suspend_hotkeys", {{"on", false}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(pipe_->call("get_status")["ok"]["errors"], json::array());
  EXPECT_NE(take_keys(task), 0u);
}

TEST_F(VantleExe, SecondStartHandsOverAndEnds) {
  Events events(pipe_name_);
  ASSERT_TRUE(events.subscribed());
  Started second = start_vantle(L"--any \"argument with spaces\"");
  ASSERT_TRUE(second.process) << last_error_text();
  ASSERT_EQ(WaitForSingleObject(second.process, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(second.process, &code);
  CloseHandle(second.process);
  EXPECT_EQ(code, 0u);
  // The running one toggles its pill and keeps running.
  EXPECT_TRUE(events.wait_for("vantle-toggle"));
  EXPECT_EQ(WaitForSingleObject(first_.process, 0), DWORD(WAIT_TIMEOUT));
  pipe_->send({{"probe", "page"}});
  EXPECT_EQ(pipe_->read(), (json{{"ok", {{"pid", first_.pid}}}}));
}

// The generic credentials whose target starts with `prefix`.
std::vector<std::pair<std::string, std::string>> stored(const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  DWORD n = 0;
  PCREDENTIALW* creds = nullptr;
  std::wstring filter = widen(prefix) + L"*";
  if (!CredEnumerateW(filter.c_str(), 0, &n, &creds)) return out;
  for (DWORD i = 0; i < n; ++i) {
    std::wstring blob(reinterpret_cast<const wchar_t*>(creds[i]->CredentialBlob),
                      creds[i]->CredentialBlobSize / sizeof(wchar_t));
    out.emplace_back(narrow(creds[i]->TargetName), narrow(blob));
  }
  CredFree(creds);
  return out;
}

TEST_F(VantleExe, KeyLandsInTheCredentialManagerAndGoesAgain) {
  EXPECT_EQ(pipe_->call("ai_has_key", {{"id", "c1"}}), (json{{"ok", false}}));
  ASSERT_EQ(pipe_->call("ai_set_key", {{"id", "c1"},
                                       {"key", "sk-e2e-secret"},
                                       {"baseUrl", "https://api.example.com/v1"}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(pipe_->call("ai_has_key", {{"id", "c1"}}), (json{{"ok", true}}));
  // Read back from the Credential Manager by another program of this user.
  auto creds = stored("c1.Vantle AI");
  ASSERT_EQ(creds.size(), 1u);
  EXPECT_NE(creds[0].second.find("sk-e2e-secret"), std::string::npos);
  EXPECT_NE(creds[0].second.find("https://api.example.com"), std::string::npos);

  // A blank key removes it from the store.
  ASSERT_EQ(pipe_->call("ai_set_key", {{"id", "c1"}, {"key", "  "}, {"baseUrl", nullptr}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(pipe_->call("ai_has_key", {{"id", "c1"}}), (json{{"ok", false}}));
  EXPECT_TRUE(stored("c1.Vantle AI").empty());
}

TEST_F(VantleExe, PastesIntoTheWindowTheUserWasIn) {
  WinDesktop desktop;
  ASSERT_TRUE(desktop.set_clipboard_text("the user's own clipboard"));
  EditWindow target;
  ASSERT_TRUE(target.edit) << target.error;
  ASSERT_TRUE(eventually([&] {
    auto fg = desktop.foreground_window();
    return fg && fg->window == reinterpret_cast<std::uint64_t>(target.thread.window());
  }));
  // The bar comes forward and remembers where the user was...
  ASSERT_EQ(pipe_->call("focus_window"), (json{{"ok", nullptr}}));
  // ...and the paste goes back there, with Ctrl+V through the program's own input.
  EXPECT_EQ(pipe_->call("paste_text", {{"text", "Вставка из Vantle"}}), (json{{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return target.text() == "Вставка из Vantle"; })) << target.text();
  // The user's clipboard is theirs again.
  EXPECT_TRUE(eventually([&] {
    auto text = desktop.clipboard_text();
    return text && *text == std::optional<std::string>("the user's own clipboard");
  }));
}

// A screenshot through the program with the stand-in snipping overlay: the
// payload of its "shot-saved" event.
std::optional<json> take_shot(Pipe& pipe, Events& events) {
  if (!test::win::register_screenclip_handler()) return std::nullopt;
  if (pipe.call("take_screenshot") != json{{"ok", nullptr}}) return std::nullopt;
  auto saved = events.wait_for("shot-saved", 60s);
  test::win::remove_screenclip_handler();
  return saved;
}

TEST_F(VantleExe, ScreenshotThroughTheSnippingAddressIsSaved) {
  Events events(pipe_name_);
  ASSERT_TRUE(events.subscribed());
  // Without the snipping overlay the capture ends at once, with the system's reason.
  test::win::remove_screenclip_handler();
  EXPECT_EQ(pipe_->call("take_screenshot"), (json{{"ok", nullptr}}));
  EXPECT_TRUE(events.wait_for("shot-cancelled"));
  auto error = events.wait_for("vantle-error");
  ASSERT_TRUE(error);
  EXPECT_NE(error->dump().find("os error"), std::string::npos) << *error;
  EXPECT_EQ(pipe_->call("list_shots"), (json{{"ok", json::array()}}));

  // With one, the picture it leaves on the clipboard lands in the screens folder.
  auto saved = take_shot(*pipe_, events);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["width"], 2);
  EXPECT_EQ((*saved)["height"], 1);
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::u8path((*saved)["path"].get<std::string>())));
  json shots = pipe_->call("list_shots");
  ASSERT_FALSE(shots["ok"].empty()) << shots;
  EXPECT_EQ(shots["ok"][0]["path"], (*saved)["path"]);  // the newest first
}

TEST_F(VantleExe, DragsAScreenshotIntoAnotherProgram) {
  Events events(pipe_name_);
  ASSERT_TRUE(events.subscribed());
  auto shot = take_shot(*pipe_, events);
  ASSERT_TRUE(shot);
  test::win::DropWindow window({20, 560, 420, 760});
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(window.thread.window()) != FALSE; }));
  // The user holds the button down (the page would ask for the drag on that
  // press), then lets go over the other program's window.
  SetCursorPos(200, 660);
  test::win::mouse(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(eventually([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }));
  json answer;
  std::thread drag([&] {
    answer = Pipe(pipe_name_).call("drag_shot", {{"path", (*shot)["path"]}});
  });
  EXPECT_TRUE(test::win::drop_when_over(window.target, {200, 660}));
  drag.join();
  EXPECT_EQ(answer, (json{{"ok", true}}));
  EXPECT_EQ(window.target.files(), std::vector<std::string>{(*shot)["path"].get<std::string>()});
}

}  // namespace
}  // namespace vantle::win
