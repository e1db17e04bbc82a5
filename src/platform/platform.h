#pragma once
// The platform seam: every call on the desktop, the web view or the OS goes
// through these interfaces. The core never includes GTK, X11 or libsecret.
// Implementations: platform/linux (real), tests/support fakes.
// Threading: window, tray and shortcut calls may come from any thread (the
// backend marshals them); emitting an event never waits on the UI thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vantle::platform {

struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  int w = 0;
  int h = 0;
};
struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  std::string name;
  Rect bounds;     // physical pixels
  Rect work_area;  // physical pixels, without panels
  double scale = 1.0;
  bool primary = false;
};

// Posts work to the UI thread; runs inline when already on it.
class UiLoop {
 public:
  virtual ~UiLoop() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_ui_thread() const = 0;
  void run_on_ui(std::function<void()> fn) {
    if (on_ui_thread())
      fn();
    else
      post(std::move(fn));
  }
};

class BarWindow {
 public:
  virtual ~BarWindow() = default;
  virtual Point outer_position() = 0;      // physical pixels
  virtual Size outer_size() = 0;           // physical pixels
  virtual void set_position(Point p) = 0;  // physical pixels
  virtual void set_size(Size s) = 0;       // physical pixels
  virtual double scale_factor() = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> current_monitor() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  // Input reaches the window only inside this rectangle (physical pixels,
  // relative to the window); empty = click-through everywhere.
  virtual void set_input_region(std::optional<Rect> r) = 0;
  // Where the desktop cannot show a transparent window (no compositing
  // manager runs), only these parts of the window are drawn (physical pixels,
  // relative to the window); with a compositor the whole window is drawn and
  // its transparency does the work. The window follows the compositor
  // starting and stopping on its own.
  virtual void set_drawn_parts(std::vector<Rect> parts) { (void)parts; }
  // The window's id as Desktop::foreground_window reports windows (0 = unknown),
  // so the bar itself is never remembered as the paste target.
  virtual std::uint64_t native_handle() { return 0; }
  // Whether anyone can see the window: false while the screen is locked (the
  // session's screen saver is active) or another window covers it whole,
  // true when it can be seen again. Called on the UI thread, on changes only;
  // the window starts seen.
  virtual void on_seen(std::function<void(bool seen)> cb) { (void)cb; }
};

// The page host. Commands come in with a name and one JSON object; the reply
// callback may be called later from any thread.
class WebView {
 public:
  // Answers and events keep their key order on the way to the page.
  using Reply = std::function<void(Result<nlohmann::ordered_json>)>;
  using CommandHandler =
      std::function<void(const std::string& cmd, const nlohmann::json& args, Reply reply)>;
  virtual ~WebView() = default;
  virtual void set_command_handler(CommandHandler h) = 0;
  virtual void emit(const std::string& event,
                    const nlohmann::ordered_json& payload) = 0;  // never blocks
  virtual void reload() = 0;
  virtual void on_process_failed(std::function<void()> cb) = 0;
  virtual void set_memory_saving(bool low) = 0;
  // Lets the page load the folder's files (and those below it) by their local
  // image address (asset_scope.h); nothing else on the disk is served.
  virtual Status allow_asset_dir(const std::filesystem::path& dir) = 0;
};

class Shortcuts {
 public:
  virtual ~Shortcuts() = default;
  // Parses an accelerator ("Alt+Space", "CommandOrControl+Shift+S"); error text when it can't.
  virtual Status validate(const std::string& accel) = 0;
  // on_event(true) on press, on_event(false) on release; auto-repeat collapsed.
  virtual Status register_shortcut(const std::string& accel,
                                   std::function<void(bool pressed)> on_event) = 0;
  virtual void unregister_shortcut(const std::string& accel) = 0;
  virtual void unregister_all() = 0;
};

struct TrayItem {
  std::string id;
  std::string label;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_menu(const std::vector<TrayItem>& items) = 0;
  virtual void on_item(std::function<void(const std::string& id)> cb) = 0;
  virtual void on_activate(std::function<void()> cb) = 0;  // left click on the icon
};

class AppIntegration {
 public:
  virtual ~AppIntegration() = default;
  // Called on the first instance when a second start signals it.
  virtual void on_second_instance(std::function<void()> cb) = 0;
  virtual Status set_autostart(bool enabled) = 0;
  virtual Result<bool> autostart_enabled() = 0;
  // Dialogs: nullopt when cancelled.
  virtual Result<std::optional<std::string>> pick_folder(const std::string& title) = 0;
  virtual Result<std::optional<std::string>> pick_file(
      const std::string& title, const std::vector<std::string>& patterns) = 0;
  virtual void quit(int code) = 0;  // flushes nothing itself; ends the process
  // Starts the program again in place of this process, once answers already
  // on their way have gone out. Returns at once; the caller finishes its work.
  virtual void restart() = 0;
};

// One clipboard type (a MIME type or an X target name) with its bytes.
struct ClipboardItem {
  std::string type;
  std::string data;
};
using ClipboardItems = std::vector<ClipboardItem>;

struct WindowRef {
  std::uint64_t window = 0;   // top-level window
  std::uint64_t control = 0;  // focused control, when known
  std::uint64_t thread = 0;
  std::uint64_t process = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual Point cursor_position() = 0;  // physical pixels, virtual screen
  virtual bool is_mouse_button_down() = 0;
  virtual bool is_modifier_down() = 0;
  virtual std::optional<WindowRef> foreground_window() = 0;
  virtual Status activate_window(const WindowRef& w) = 0;
  virtual Status send_paste_keys() = 0;  // synthetic Ctrl+V
  virtual Result<std::optional<std::string>> clipboard_text() = 0;
  virtual Status set_clipboard_text(const std::string& text) = 0;
  virtual std::uint64_t clipboard_sequence() = 0;
  virtual Status open(const std::string& path_or_uri) = 0;  // default handler
  virtual Status reveal(const std::string& path) = 0;       // file manager, selected
  virtual Status move_to_trash(const std::string& path) = 0;
  virtual std::string ui_language() = 0;  // e.g. "ru", "en-US"

  // The clipboard beyond text. clipboard_sequence() counts every change,
  // this program's own writes included.
  // The picture on the clipboard as its encoded bytes, "image/png" when
  // offered, else "image/bmp"; nullopt when it holds no picture.
  virtual Result<std::optional<ClipboardItem>> clipboard_image() {
    return std::optional<ClipboardItem>{};
  }
  // Every type on the clipboard with its bytes, to be put back later.
  virtual Result<ClipboardItems> clipboard_snapshot() {
    return fail("clipboard snapshots are not supported");
  }
  // Takes the clipboard and offers exactly these items ("text/plain;charset=utf-8"
  // also answers the usual text aliases). No items: the clipboard is emptied.
  virtual Status set_clipboard_items(const ClipboardItems&) {
    return fail("the clipboard cannot be written");
  }
  // True while the clipboard holds what this program put there last.
  virtual bool clipboard_is_ours() { return false; }
  // The window still exists and belongs to the same process.
  virtual bool window_alive(const WindowRef&) { return true; }
  // Lets the keyboard focus go from this program's windows without naming
  // another one: the window manager picks the next, or without one the
  // keyboard follows the pointer.
  virtual Status release_focus() { return {}; }
};

// Starts the region-capture tool; the tool leaves its picture on the clipboard.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  virtual Status start() = 0;  // error text when the tool cannot be started
};

// One recognised line: its text and its box in pixels of the image given.
struct OcrLine {
  std::string text;
  float x = 0, y = 0, w = 0, h = 0;
};

class Ocr {
 public:
  virtual ~Ocr() = default;
  // Whether an engine for this language tag ("ru", "en-US", "en") exists.
  virtual bool supports(const std::string& tag) = 0;
  // The engine's largest image side, when it has one.
  virtual std::optional<int> max_image_dimension() = 0;
  // Reads a grey picture (one byte a pixel, rows top down) with the engine of `tag`.
  virtual Result<std::vector<OcrLine>> recognize(const std::string& tag, const std::uint8_t* grey,
                                                 int width, int height) = 0;
};

// A drag of one file out of the bar window into another program.
struct DragRequest {
  std::string path;  // absolute file path
  std::string png;   // the file's bytes, or empty
  std::string bmp;   // the picture as a BMP file, or empty
  // Preview under the cursor: premultiplied BGRA, rows top down; empty = none.
  int preview_w = 0, preview_h = 0;
  std::vector<std::uint8_t> preview;
};

class DragOut {
 public:
  virtual ~DragOut() = default;
  // Returns when the drag ended: true when a target took the drop.
  virtual Result<bool> drag(const DragRequest& req) = 0;
};

enum class SpawnMode { Hidden, NewConsole, Detached };

struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is the program (name or path); never a shell line
  SpawnMode mode = SpawnMode::Hidden;
  std::optional<std::string> cwd;
  std::map<std::string, std::string> env_set;  // added/overridden variables
  std::vector<std::string> env_unset;
};

struct RunOutput {
  int exit_code = -1;  // -1 when killed by the timeout or a signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

class Processes {
 public:
  virtual ~Processes() = default;
  virtual Result<std::int64_t> spawn(const SpawnSpec& spec) = 0;  // pid; text when it cannot start
  virtual Result<RunOutput> run(const SpawnSpec& spec, std::chrono::milliseconds timeout,
                                const std::string& stdin_text = {}) = 0;
  virtual std::optional<std::string> find_on_path(const std::string& program) = 0;
  // The command line a user types to install the GitHub command-line client
  // with this system's own package manager.
  virtual std::string gh_install_command() const = 0;
};

// Credential store (service + account). Every call is bounded by a timeout in
// the real backend so a locked keyring cannot hang a command.
class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual Result<std::optional<std::string>> read(const std::string& service,
                                                  const std::string& account) = 0;
  virtual Status write(const std::string& service, const std::string& account,
                       const std::string& secret) = 0;
  virtual Status remove(const std::string& service,
                        const std::string& account) = 0;  // missing = ok
};

// What the core holds: one of each, owned elsewhere (the shell or a test).
struct Platform {
  UiLoop* ui = nullptr;
  BarWindow* window = nullptr;
  WebView* webview = nullptr;
  Shortcuts* shortcuts = nullptr;
  Tray* tray = nullptr;
  AppIntegration* app = nullptr;
  Desktop* desktop = nullptr;
  Processes* processes = nullptr;
  Credentials* credentials = nullptr;
  ScreenCapture* capture = nullptr;
  Ocr* ocr = nullptr;
  DragOut* drag = nullptr;
  class AudioCapture* audio = nullptr;
  class ChildLauncher* children = nullptr;
};

}  // namespace vantle::platform
