/*
 * Keeps one running instance per user, passes a later start's arguments to it, and wraps the Run
 * key, the open dialogs, quitting and restarting. claim_instance creates a named mutex and then a
 * message window titled with the same key. When it returns false, signal_first in the later
 * process finds that window by class and title and sends it JSON. The window procedure checks the
 * JSON, posts the request to itself and answers; received then runs the stored callbacks, on the
 * UI loop when there is one.
 */
#include "platform/windows/app_integration.h"

#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <shobjidl.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/windows/message_thread.h"
#include "util/os.h"

namespace vantle::win {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kWindowClass = L"VantleInstance";
// Tells the hand-over apart from any other WM_COPYDATA.
constexpr ULONG_PTR kHandOver = 0x56414E31;  // "VAN1"
// The window posts this to itself; lParam owns a heap-allocated Request that the handler must
// free.
constexpr UINT kDeliver = WM_APP + 3;

struct Request {
  std::vector<std::string> args;
  std::string cwd;
};

}  // namespace

std::string current_user_sid() {
  HANDLE token = nullptr;
  std::string sid = "user";
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  // This first call only asks for the size and is expected to fail, so its result is ignored; a
  // size left at 0 skips the second call.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      sid = narrow(text);
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return sid;
}

namespace {

// Runs a COM call on a thread of its own in a single-threaded apartment, as
// the shell's dialogs want, whatever the caller's thread has set up.
template <typename T>
T in_apartment(std::function<T()> body) {
  // A placeholder until the thread assigns body()'s result. The join below is what makes it sound
  // to capture result and body by reference.
  T result = fail(std::string("the dialog could not be shown"));
  std::thread([&] {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    result = body();
    // Only a successful CoInitializeEx may be balanced. The body runs even when it failed, and
    // then reports its own COM error.
    if (SUCCEEDED(init)) CoUninitialize();
  }).join();
  return result;
}

std::string hresult_text(HRESULT hr) {
  return error_text(static_cast<DWORD>(hr));
}

// Shows one open dialog and gives a path, an empty optional on cancel, or an error. Once the
// dialog exists, hr carries the outcome past the Release calls to the checks at the end, so a
// failure does not leak it.
Result<std::optional<std::string>> run_dialog(const std::string& title, bool folders,
                                              const std::vector<std::string>& patterns) {
  IFileOpenDialog* dialog = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog));
  if (FAILED(hr)) return fail(hresult_text(hr));
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  // FOS_FORCEFILESYSTEM limits the choice to items that have a file path, which SIGDN_FILESYSPATH
  // needs below. FOS_NOCHANGEDIR keeps browsing from moving the process's working directory.
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  if (folders)
    flags |= FOS_PICKFOLDERS;
  else
    flags |= FOS_FILEMUSTEXIST;
  dialog->SetOptions(flags);
  std::wstring wtitle = widen(title);
  dialog->SetTitle(wtitle.c_str());
  std::wstring spec;
  // Joins the patterns into one filter entry: "*.png" and "*.jpg" become "*.png;*.jpg", which
  // serves as label and pattern alike. The filter points into spec, so spec must not change after
  // this.
  for (auto& p : patterns) spec += (spec.empty() ? L"" : L";") + widen(p);
  COMDLG_FILTERSPEC filter{spec.c_str(), spec.c_str()};
  if (!folders && !spec.empty()) dialog->SetFileTypes(1, &filter);
  hr = dialog->Show(nullptr);
  std::optional<std::string> picked;
  if (SUCCEEDED(hr)) {
    IShellItem* item = nullptr;
    hr = dialog->GetResult(&item);
    if (SUCCEEDED(hr)) {
      wchar_t* path = nullptr;
      hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
      if (SUCCEEDED(hr)) {
        picked = narrow(path);
        CoTaskMemFree(path);
      }
      item->Release();
    }
  }
  dialog->Release();
  // Show reports a cancel as a failure code, so this test has to come before the general FAILED
  // check.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>{};
  if (FAILED(hr)) return fail(hresult_text(hr));
  return picked;
}

}  // namespace

WinAppIntegration::WinAppIntegration(AppIntegrationOptions options) : opt_(std::move(options)) {}

WinAppIntegration::~WinAppIntegration() {
  release_instance();
}

std::string WinAppIntegration::instance_key() const {
  return opt_.instance_name + "-" + current_user_sid();
}

// The window goes before the mutex, so once another process can claim the name, no second start
// can still find this process's window.
void WinAppIntegration::release_instance() {
  window_.reset();
  mutex_.reset();
}

Result<bool> WinAppIntegration::claim_instance() {
  std::wstring name = L"Local\\" + widen(instance_key());
  // The mutex is never locked (FALSE); its existence alone marks the instance, so the handle has
  // to stay open in mutex_.
  Handle m(CreateMutexW(nullptr, FALSE, name.c_str()));
  // CreateMutexW also succeeds when the mutex already exists. Only the last error tells the two
  // apart, so it is read before another call can change it.
  DWORD code = GetLastError();
  if (!m) return fail(error_text(code));
  if (code == ERROR_ALREADY_EXISTS) return false;
  mutex_ = std::move(m);
  std::wstring title = widen(instance_key());
  window_ = std::make_unique<MessageThread>(
      kWindowClass,
      [this](HWND hwnd, UINT msg, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
        if (msg == kDeliver) {
          // Takes ownership first, so the request is freed however the handler is left.
          std::unique_ptr<Request> r(reinterpret_cast<Request*>(lp));
          received(std::move(r->args), std::move(r->cwd));
          return 0;
        }
        if (msg != WM_COPYDATA) return std::nullopt;
        auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
        // A FALSE answer reaches signal_first as 0, which it reports as a failure.
        if (!cds || cds->dwData != kHandOver) return FALSE;
        std::string text(static_cast<const char*>(cds->lpData), cds->cbData);
        // With exceptions off, bad JSON gives a discarded value that fails is_object. A missing
        // key is inserted as null by operator[] and so fails the type tests too.
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_object() || !j["args"].is_array() || !j["cwd"].is_string()) return FALSE;
        std::vector<std::string> args;
        for (auto& a : j["args"])
          if (a.is_string()) args.push_back(a.get<std::string>());
        // Answer the second start at once; the work runs after.
        auto* r = new Request{std::move(args), j["cwd"].get<std::string>()};
        // Ownership passes to the posted message; if posting fails nobody will receive it, so it
        // is freed here.
        if (!PostMessageW(hwnd, kDeliver, 0, reinterpret_cast<LPARAM>(r))) delete r;
        return TRUE;
      },
      true, title.c_str());
  return true;
}

Status WinAppIntegration::signal_first(const std::vector<std::string>& args, const std::string& cwd,
                                       std::chrono::milliseconds timeout) {
  std::wstring title = widen(instance_key());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  HWND first = nullptr;
  // Message-only windows are found only under HWND_MESSAGE. The search repeats because the first
  // start holds the mutex a moment before its window exists; even a zero timeout searches once.
  while (!(first = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, title.c_str()))) {
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(std::string("the running Vantle did not answer"));
    Sleep(50);
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(first, &pid);
  // Only a process given leave may bring its window to the front.
  AllowSetForegroundWindow(pid);
  std::string text = nlohmann::json{{"args", args}, {"cwd", cwd}}.dump();
  COPYDATASTRUCT cds{kHandOver, static_cast<DWORD>(text.size()), text.data()};
  DWORD_PTR answer = 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The answer gets the time left but at least 1000 ms: a window found after 9.8 s of 10 still has
  // a full second, so the whole call can outlast the timeout.
  if (!SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                           static_cast<UINT>(std::max<std::int64_t>(left.count(), 1000)),
                           &answer) ||
      !answer)
    return fail(std::string("the running Vantle did not answer"));
  return {};
}

void WinAppIntegration::on_second_instance_request(
    std::function<void(std::vector<std::string>, std::string)> cb) {
  std::lock_guard lk(cb_mu_);
  request_cb_ = std::move(cb);
}

void WinAppIntegration::on_second_instance(std::function<void()> cb) {
  std::lock_guard lk(cb_mu_);
  second_cb_ = std::move(cb);
}

void WinAppIntegration::received(std::vector<std::string> args, std::string cwd) {
  std::function<void(std::vector<std::string>, std::string)> request;
  std::function<void()> second;
  {
    // The callbacks are copied under the lock and run outside it, so a callback may register
    // another without deadlocking.
    std::lock_guard lk(cb_mu_);
    request = request_cb_;
    second = second_cb_;
  }
  // Holds copies of everything, because with a UI loop it may run after this method has returned.
  auto run = [request, second, args = std::move(args), cwd = std::move(cwd)] {
    if (request) request(args, cwd);
    if (second) second();
  };
  if (opt_.ui)
    opt_.ui->post(run);
  else
    run();
}

std::string WinAppIntegration::exe_path() const {
  if (!opt_.exe.empty()) return opt_.exe;
  auto exe = os::current_exe();
  return exe ? os::path_to_utf8(*exe) : std::string();
}

Status WinAppIntegration::set_autostart(bool enabled) {
  std::wstring value = widen(opt_.run_value);
  if (!enabled) {
    // A value that is already absent counts as success, so switching off twice is fine.
    LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, value.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(error_text(rc));
    return {};
  }
  std::string exe = exe_path();
  if (exe.empty()) return fail(std::string("the program's own path is unknown"));
  // The quotes keep a path with spaces in one piece when the system runs the value as a command
  // line.
  std::wstring command = L"\"" + widen(exe) + L"\"";
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                               &key, nullptr);
  if (rc != ERROR_SUCCESS) return fail(error_text(rc));
  // The size is in bytes and includes the terminator: a 10-character command gives (10 + 1) * 2 =
  // 22.
  rc = RegSetValueExW(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return fail(error_text(rc));
  return {};
}

Result<bool> WinAppIntegration::autostart_enabled() {
  std::wstring value = widen(opt_.run_value);
  // Asks only whether a string value of that name exists; the path in it is not compared with this
  // program. A value of another type comes back as an error.
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, value.c_str(), RRF_RT_REG_SZ, nullptr,
                            nullptr, nullptr);
  if (rc == ERROR_SUCCESS) return true;
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  return fail(error_text(rc));
}

Result<std::optional<std::string>> WinAppIntegration::pick_folder(const std::string& title) {
  return in_apartment<Result<std::optional<std::string>>>(
      [&] { return run_dialog(title, true, {}); });
}

Result<std::optional<std::string>> WinAppIntegration::pick_file(
    const std::string& title, const std::vector<std::string>& patterns) {
  return in_apartment<Result<std::optional<std::string>>>(
      [&] { return run_dialog(title, false, patterns); });
}

void WinAppIntegration::quit(int code) {
  std::fflush(nullptr);
  // No destructors: background threads may still be running.
  os::quick_exit(code);
}

void WinAppIntegration::restart() {
  // Returns at once. The detached thread uses this object, which therefore has to live until the
  // process exits.
  std::thread([this] {
    // A short grace period lets the command's own answer reach the page first.
    Sleep(500);
    std::fflush(nullptr);
    // The new process must find the instance free.
    release_instance();
    // A copy, since CreateProcessW may write into the command-line buffer. The new process gets
    // the same arguments as this one.
    std::wstring line = GetCommandLineW();
    std::wstring exe = widen(exe_path());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The first try leaves the current job, so the new process does not end with it. A job that
    // forbids this makes the call fail, and the second try starts it inside the job.
    if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr,
                       &si, &pi) ||
        CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                       CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      os::quick_exit(0);
    }
    std::fprintf(stderr, "restart: CreateProcessW failed\n");
    os::quick_exit(1);
  }).detach();
}

}  // namespace vantle::win
