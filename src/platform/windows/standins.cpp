// The Windows shell while its real backends are being written: a Win32
// message loop as the UI thread, and stand-ins for the seams that have no
// Windows backend yet. A stand-in keeps what the core tells it (window
// placement, the command handler) and answers every request for the desktop
// with a clear error instead of pretending it worked.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/audio.h"
#include "platform/child.h"
#include "platform/shell.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::shell {
namespace {

std::string not_built(const char* what) {
  return std::string(what) +
         tr(": в сборке для Windows этого пока нет", ": not in the Windows build yet");
}

// Work posted to the thread that runs the message loop.
constexpr UINT kRunPosted = WM_APP + 1;

class MessageLoop final : public platform::UiLoop {
 public:
  MessageLoop() : thread_(GetCurrentThreadId()) {
    // The thread's message queue exists once it has asked for a message.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  }
  void post(std::function<void()> fn) override {
    auto* job = new std::function<void()>(std::move(fn));
    if (!PostThreadMessageW(thread_, kRunPosted, 0, reinterpret_cast<LPARAM>(job))) delete job;
  }
  bool on_ui_thread() const override { return GetCurrentThreadId() == thread_; }
  // Runs until the process ends (AppIntegration::quit).
  int run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == nullptr && msg.message == kRunPosted) {
        std::unique_ptr<std::function<void()>> job(
            reinterpret_cast<std::function<void()>*>(msg.lParam));
        (*job)();
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
  }

 private:
  DWORD thread_;
};

// The primary monitor as the system describes it.
platform::Monitor primary() {
  platform::Monitor m;
  m.name = "primary";
  m.primary = true;
  m.bounds = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT work{};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    m.work_area = {work.left, work.top, work.right - work.left, work.bottom - work.top};
  else
    m.work_area = m.bounds;
  return m;
}

class StandinWindow final : public platform::BarWindow {
 public:
  platform::Point outer_position() override {
    std::lock_guard lk(mu_);
    return pos_;
  }
  platform::Size outer_size() override {
    std::lock_guard lk(mu_);
    return size_;
  }
  void set_position(platform::Point p) override {
    std::lock_guard lk(mu_);
    pos_ = p;
  }
  void set_size(platform::Size s) override {
    std::lock_guard lk(mu_);
    size_ = s;
  }
  double scale_factor() override { return 1.0; }
  std::vector<platform::Monitor> monitors() override { return {primary()}; }
  std::optional<platform::Monitor> current_monitor() override { return primary(); }
  std::optional<platform::Monitor> primary_monitor() override { return primary(); }
  void show() override {}
  void focus() override {}
  void set_input_region(std::optional<platform::Rect>) override {}

 private:
  std::mutex mu_;
  platform::Point pos_;
  platform::Size size_{700, 560};
};

// No page without WebView2: commands are taken and events dropped.
class StandinWebView final : public platform::WebView {
 public:
  void set_command_handler(CommandHandler h) override {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }
  void emit(const std::string&, const nlohmann::ordered_json&) override {}
  void reload() override {}
  void on_process_failed(std::function<void()>) override {}
  void set_memory_saving(bool) override {}
  Status allow_asset_dir(const std::filesystem::path&) override { return {}; }

 private:
  std::mutex mu_;
  CommandHandler handler_;
};

class StandinShortcuts final : public platform::Shortcuts {
 public:
  Status validate(const std::string& accel) override {
    if (accel.empty()) return fail(tr("пустое сочетание", "empty shortcut"));
    return {};
  }
  Status register_shortcut(const std::string&, std::function<void(bool)>) override {
    return fail(not_built(tr("глобальные сочетания клавиш", "global shortcuts").c_str()));
  }
  void unregister_shortcut(const std::string&) override {}
  void unregister_all() override {}
};

class StandinTray final : public platform::Tray {
 public:
  void set_menu(const std::vector<platform::TrayItem>&) override {}
  void on_item(std::function<void(const std::string&)>) override {}
  void on_activate(std::function<void()>) override {}
};

class StandinApp final : public platform::AppIntegration {
 public:
  void on_second_instance(std::function<void()>) override {}
  Status set_autostart(bool) override {
    return fail(not_built(tr("запуск при входе", "start at login").c_str()));
  }
  Result<bool> autostart_enabled() override { return false; }
  Result<std::optional<std::string>> pick_folder(const std::string&) override {
    return fail(not_built(tr("выбор папки", "folder dialog").c_str()));
  }
  Result<std::optional<std::string>> pick_file(const std::string&,
                                               const std::vector<std::string>&) override {
    return fail(not_built(tr("выбор файла", "file dialog").c_str()));
  }
  void quit(int code) override { os::quick_exit(code); }
  void restart() override {}
};

class StandinDesktop final : public platform::Desktop {
 public:
  platform::Point cursor_position() override {
    POINT p{};
    GetCursorPos(&p);
    return {p.x, p.y};
  }
  bool is_mouse_button_down() override { return false; }
  bool is_modifier_down() override { return false; }
  std::optional<platform::WindowRef> foreground_window() override { return std::nullopt; }
  Status activate_window(const platform::WindowRef&) override { return unavailable(); }
  Status send_paste_keys() override { return unavailable(); }
  Result<std::optional<std::string>> clipboard_text() override { return unavailable(); }
  Status set_clipboard_text(const std::string&) override { return unavailable(); }
  std::uint64_t clipboard_sequence() override { return 0; }
  Status open(const std::string&) override { return unavailable(); }
  Status reveal(const std::string&) override { return unavailable(); }
  Status move_to_trash(const std::string&) override { return unavailable(); }
  std::string ui_language() override {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    int n = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    std::string out;
    for (int i = 0; i + 1 < n; ++i) out.push_back(static_cast<char>(name[i] < 128 ? name[i] : '?'));
    return out.empty() ? "en" : out;
  }

 private:
  static std::unexpected<std::string> unavailable() {
    return fail(not_built(tr("буфер обмена и окна", "the clipboard and windows").c_str()));
  }
};

class StandinProcesses final : public platform::Processes {
 public:
  Result<std::int64_t> spawn(const platform::SpawnSpec&) override { return unavailable(); }
  Result<platform::RunOutput> run(const platform::SpawnSpec&, std::chrono::milliseconds,
                                  const std::string&) override {
    return unavailable();
  }
  std::optional<std::string> find_on_path(const std::string&) override { return std::nullopt; }
  std::string gh_install_command() const override { return "winget install --id GitHub.cli"; }

 private:
  static std::unexpected<std::string> unavailable() {
    return fail(not_built(tr("запуск программ", "starting programs").c_str()));
  }
};

class StandinCredentials final : public platform::Credentials {
 public:
  Result<std::optional<std::string>> read(const std::string&, const std::string&) override {
    return unavailable();
  }
  Status write(const std::string&, const std::string&, const std::string&) override {
    return unavailable();
  }
  Status remove(const std::string&, const std::string&) override { return unavailable(); }

 private:
  static std::unexpected<std::string> unavailable() {
    return fail(not_built(tr("хранилище паролей", "the credential store").c_str()));
  }
};

class StandinCapture final : public platform::ScreenCapture {
 public:
  Status start() override { return fail(not_built(tr("снимок экрана", "screen capture").c_str())); }
};

class StandinOcr final : public platform::Ocr {
 public:
  bool supports(const std::string&) override { return false; }
  std::optional<int> max_image_dimension() override { return std::nullopt; }
  Result<std::vector<platform::OcrLine>> recognize(const std::string&, const std::uint8_t*, int,
                                                   int) override {
    return fail(not_built(tr("распознавание текста", "text recognition").c_str()));
  }
};

class StandinDrag final : public platform::DragOut {
 public:
  Result<bool> drag(const platform::DragRequest&) override {
    return fail(not_built(tr("перетаскивание", "drag and drop").c_str()));
  }
};

class StandinAudio final : public platform::AudioCapture {
 public:
  bool has_default_input() override { return false; }
  Result<platform::InputConfig> default_input_config() override {
    return fail(not_built(tr("микрофон", "the microphone").c_str()));
  }
  std::expected<std::unique_ptr<platform::InputStream>, StartError> start(
      const platform::InputConfig&, DataCallback, ErrorCallback) override {
    return std::unexpected(StartError{true, not_built(tr("микрофон", "the microphone").c_str())});
  }
};

class StandinChildren final : public platform::ChildLauncher {
 public:
  Result<std::unique_ptr<platform::PipedChild>> start(const std::vector<std::string>&) override {
    return fail(not_built(tr("запуск программ", "starting programs").c_str()));
  }
};

}  // namespace

Result<int> run_shell(int, char**, const ShellOptions& options, SetupFn setup) {
  if (options.on_first_instance) options.on_first_instance();
  // One of each, living until the process ends.
  auto* loop = new MessageLoop();
  platform::Platform p;
  p.ui = loop;
  p.window = new StandinWindow();
  p.webview = new StandinWebView();
  p.shortcuts = new StandinShortcuts();
  p.tray = new StandinTray();
  p.app = new StandinApp();
  p.desktop = new StandinDesktop();
  p.processes = new StandinProcesses();
  p.credentials = new StandinCredentials();
  p.capture = new StandinCapture();
  p.ocr = new StandinOcr();
  p.drag = new StandinDrag();
  p.audio = new StandinAudio();
  p.children = new StandinChildren();
  VANTLE_TRY_STATUS(setup(p));
  return loop->run();
}

}  // namespace vantle::shell
#endif
