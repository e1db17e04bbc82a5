#pragma once
// In-memory, scriptable platform fakes. They record every call and are safe
// to use from any thread, as the real backend is. FakeUiLoop runs a real
// "UI thread" and flags uses that would deadlock or break the threading
// contract.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vantle::test {

class FakeUiLoop : public platform::UiLoop {
 public:
  FakeUiLoop();
  ~FakeUiLoop() override;
  void post(std::function<void()> fn) override;
  bool on_ui_thread() const override;

  // Runs fn on the UI thread and waits for it (tests only). Called from the
  // UI thread itself it would deadlock: that is recorded as a violation.
  void run(std::function<void()> fn);
  // Waits until everything posted so far has run.
  void drain();
  std::thread::id ui_thread_id() const { return ui_id_; }
  // Code that must run on the UI thread calls this through the fakes.
  void expect_ui_thread(const std::string& what);
  std::vector<std::string> violations() const;

 private:
  void loop();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::vector<std::string> violations_;
  std::thread::id ui_id_;
  std::thread thread_;
};

class FakeBarWindow : public platform::BarWindow {
 public:
  platform::Point outer_position() override;
  platform::Size outer_size() override;
  void set_position(platform::Point p) override;
  void set_size(platform::Size s) override;
  double scale_factor() override;
  std::vector<platform::Monitor> monitors() override;
  std::optional<platform::Monitor> current_monitor() override;
  std::optional<platform::Monitor> primary_monitor() override;
  void show() override;
  void focus() override;
  void set_input_region(std::optional<platform::Rect> r) override;
  void set_drawn_parts(std::vector<platform::Rect> parts) override;
  std::uint64_t native_handle() override;
  void on_seen(std::function<void(bool)> cb) override;

  // Script.
  // The window can be seen again, or not (a locked screen, a covering window).
  void see(bool seen);
  void set_handle(std::uint64_t h);
  void set_monitors(std::vector<platform::Monitor> m);
  void set_scale(double s);
  void set_pos(platform::Point p);
  // Moves requested through set_position are ignored (a window manager that refuses).
  void refuse_moves(bool on);

  // Record.
  int moves() const;
  int shows() const;
  int focuses() const;
  std::vector<std::optional<platform::Rect>> input_regions() const;
  std::vector<std::vector<platform::Rect>> drawn_parts() const;

 private:
  mutable std::mutex mu_;
  platform::Point pos_{0, 0};
  platform::Size size_{700, 560};
  double scale_ = 1.0;
  std::vector<platform::Monitor> monitors_;
  bool refuse_ = false;
  std::uint64_t handle_ = 0;
  int moves_ = 0, shows_ = 0, focuses_ = 0;
  std::vector<std::optional<platform::Rect>> regions_;
  std::vector<std::vector<platform::Rect>> drawn_;
  std::function<void(bool)> seen_;
};

// A 1920x1080 monitor at (x, 0) with a 40 px panel at the bottom.
platform::Monitor make_monitor(int x, int w = 1920, int h = 1080, double scale = 1.0,
                               bool primary = true);

class FakeWebView : public platform::WebView {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::thread::id thread;
  };
  void set_command_handler(CommandHandler h) override;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  void reload() override;
  void on_process_failed(std::function<void()> cb) override;
  void set_memory_saving(bool low) override;
  Status allow_asset_dir(const std::filesystem::path& dir) override;

  // Script: the web process dies (the handler runs as the backend would call it).
  void crash();
  std::vector<Event> events() const;
  std::vector<Event> events_named(const std::string& name) const;
  void clear_events();
  int reloads() const;
  std::vector<bool> memory_saving() const;
  bool has_command_handler() const;
  CommandHandler command_handler() const;
  std::vector<std::filesystem::path> asset_dirs() const;
  void fail_asset_dirs(std::string error);  // script: the next allow_asset_dir fails

 private:
  mutable std::mutex mu_;
  CommandHandler handler_;
  std::vector<Event> events_;
  std::function<void()> failed_;
  int reloads_ = 0;
  std::vector<bool> memory_;
  std::vector<std::filesystem::path> asset_dirs_;
  std::string asset_error_;
};

class FakeShortcuts : public platform::Shortcuts {
 public:
  Status validate(const std::string& accel) override;
  Status register_shortcut(const std::string& accel,
                           std::function<void(bool pressed)> on_event) override;
  void unregister_shortcut(const std::string& accel) override;
  void unregister_all() override;

  // Script: another program owns this shortcut.
  void take(const std::string& accel);
  // Fires the registered callback; false when nothing is registered for it.
  bool press(const std::string& accel);
  bool release(const std::string& accel);
  std::vector<std::string> registered() const;
  int unregister_all_calls() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::function<void(bool)>> registered_;
  std::set<std::string> taken_;
  int unregister_all_ = 0;
};

class FakeTray : public platform::Tray {
 public:
  void set_menu(const std::vector<platform::TrayItem>& items) override;
  void on_item(std::function<void(const std::string& id)> cb) override;
  void on_activate(std::function<void()> cb) override;

  std::vector<platform::TrayItem> menu() const;
  int menus_set() const;
  void click(const std::string& id);

 private:
  mutable std::mutex mu_;
  std::vector<platform::TrayItem> items_;
  int sets_ = 0;
  std::function<void(const std::string&)> on_item_;
};

class FakeAppIntegration : public platform::AppIntegration {
 public:
  void on_second_instance(std::function<void()> cb) override;
  Status set_autostart(bool enabled) override;
  Result<bool> autostart_enabled() override;
  Result<std::optional<std::string>> pick_folder(const std::string& title) override;
  Result<std::optional<std::string>> pick_file(const std::string& title,
                                               const std::vector<std::string>& patterns) override;
  void quit(int code) override;
  void restart() override;

  void second_start();
  std::optional<int> quit_code() const;
  int restarts() const;
  std::vector<bool> autostart_calls() const;
  // The next folder dialogs answer these, in turn (then: cancelled).
  void script_folder(Result<std::optional<std::string>> answer);
  std::vector<std::string> folder_titles() const;

 private:
  mutable std::mutex mu_;
  std::deque<Result<std::optional<std::string>>> folders_;
  std::vector<std::string> folder_titles_;
  std::function<void()> second_;
  std::vector<bool> autostart_;
  std::optional<int> quit_;
  int restarts_ = 0;
};

class FakeDesktop : public platform::Desktop {
 public:
  platform::Point cursor_position() override;
  bool is_mouse_button_down() override;
  bool is_modifier_down() override;
  std::optional<platform::WindowRef> foreground_window() override;
  Status activate_window(const platform::WindowRef& w) override;
  Status send_paste_keys() override;
  Result<std::optional<std::string>> clipboard_text() override;
  Status set_clipboard_text(const std::string& text) override;
  std::uint64_t clipboard_sequence() override;
  Status open(const std::string& path_or_uri) override;
  Status reveal(const std::string& path) override;
  Status move_to_trash(const std::string& path) override;
  std::string ui_language() override;
  Result<std::optional<platform::ClipboardItem>> clipboard_image() override;
  Result<platform::ClipboardItems> clipboard_snapshot() override;
  Status set_clipboard_items(const platform::ClipboardItems& items) override;
  bool clipboard_is_ours() override;
  bool window_alive(const platform::WindowRef& w) override;
  Status release_focus() override;

  // Script.
  // Another program puts these items on the clipboard (the sequence moves on).
  void foreign_clipboard(platform::ClipboardItems items);
  // The next `times` picture reads fail with `text`.
  void fail_image_reads(int times, std::string text);
  void fail_snapshot(std::optional<std::string> text);
  void fail_set_items(std::optional<std::string> text);
  void fail_paste_keys(std::optional<std::string> text);
  // Sampled by is_modifier_down; unset = no key held.
  void set_modifier_hook(std::function<bool()> hook);
  // Runs when Ctrl+V is sent (the target reading the clipboard, another program writing to it).
  void set_paste_hook(std::function<void()> hook);
  // activate_window makes the window the foreground one.
  void activate_focuses(bool on);
  void set_window_alive(bool alive);
  platform::ClipboardItems clipboard_items() const;
  std::vector<std::string> pasted() const;  // the clipboard text at each Ctrl+V
  std::vector<std::string> trashed() const;
  int activations() const;
  int focus_releases() const;
  int image_reads() const;
  void set_cursor(platform::Point p);
  // Each sample of the mouse button pops one value; the last one repeats.
  // A hook runs after each sample (to move the cursor during a drag).
  void script_button(std::vector<bool> samples, std::function<void(int sample)> on_sample = {});
  void set_foreground(std::optional<platform::WindowRef> w);
  void set_clipboard(Result<std::optional<std::string>> r);
  void set_language(std::string lang);
  void fail_open(std::string text);
  void fail_reveal(std::string text);

  std::vector<std::string> opened() const;
  std::vector<std::string> revealed() const;
  int button_samples() const;

 private:
  mutable std::mutex mu_;
  platform::Point cursor_{0, 0};
  std::vector<bool> buttons_;
  std::function<void(int)> on_sample_;
  int samples_ = 0;
  int focus_releases_ = 0;
  std::optional<platform::WindowRef> fg_;
  Result<std::optional<std::string>> clip_ = std::optional<std::string>{};
  std::string lang_ = "en-US";
  std::optional<std::string> open_error_;
  std::vector<std::string> opened_;
  std::optional<std::string> reveal_error_;
  std::vector<std::string> revealed_;
  platform::ClipboardItems items_;
  std::uint64_t seq_ = 1;
  bool ours_ = false;
  int image_fail_times_ = 0, image_reads_ = 0;
  std::string image_fail_text_;
  std::optional<std::string> snapshot_error_, set_items_error_, paste_keys_error_;
  std::function<bool()> modifier_hook_;
  std::function<void()> paste_hook_;
  bool activate_focuses_ = false, alive_ = true;
  int activations_ = 0;
  std::vector<std::string> pasted_, trashed_;
};

// Region capture that does nothing but count, or fails with a text.
class FakeScreenCapture : public platform::ScreenCapture {
 public:
  Status start() override;
  void fail_with(std::optional<std::string> text);
  int starts() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> error_;
  int starts_ = 0;
};

// OCR that answers scripted lines per language tag.
class FakeOcr : public platform::Ocr {
 public:
  struct Call {
    std::string tag;
    int width = 0, height = 0;
    std::vector<std::uint8_t> grey;
  };
  bool supports(const std::string& tag) override;
  std::optional<int> max_image_dimension() override;
  Result<std::vector<platform::OcrLine>> recognize(const std::string& tag, const std::uint8_t* grey,
                                                   int width, int height) override;

  void set_languages(std::vector<std::string> tags);
  void set_max_dimension(std::optional<int> m);
  void set_lines(const std::string& tag, Result<std::vector<platform::OcrLine>> lines);
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> tags_{"ru", "en-US"};
  std::optional<int> max_;
  std::map<std::string, Result<std::vector<platform::OcrLine>>> lines_;
  std::vector<Call> calls_;
};

class FakeDragOut : public platform::DragOut {
 public:
  Result<bool> drag(const platform::DragRequest& req) override;
  void set_answer(Result<bool> r);
  std::vector<platform::DragRequest> requests() const;

 private:
  mutable std::mutex mu_;
  Result<bool> answer_ = true;
  std::vector<platform::DragRequest> requests_;
};

class FakeProcesses : public platform::Processes {
 public:
  Result<std::int64_t> spawn(const platform::SpawnSpec& spec) override;
  Result<platform::RunOutput> run(const platform::SpawnSpec& spec,
                                  std::chrono::milliseconds timeout,
                                  const std::string& stdin_text) override;
  std::optional<std::string> find_on_path(const std::string& program) override;
  std::string gh_install_command() const override { return "fake-install gh"; }

  void install(const std::string& program, const std::string& path);
  std::vector<std::vector<std::string>> spawned() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> path_;
  std::vector<std::vector<std::string>> spawned_;
};

class FakeCredentials : public platform::Credentials {
 public:
  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override;
  Status write(const std::string& service, const std::string& account,
               const std::string& secret) override;
  Status remove(const std::string& service, const std::string& account) override;

  std::optional<std::string> get(const std::string& service, const std::string& account) const;
  void fail_all(std::string text);

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> store_;
  std::optional<std::string> error_;
};

// One of each, wired into a Platform.
struct FakePlatform {
  FakeUiLoop ui;
  FakeBarWindow window;
  FakeWebView webview;
  FakeShortcuts shortcuts;
  FakeTray tray;
  FakeAppIntegration app;
  FakeDesktop desktop;
  FakeProcesses processes;
  FakeCredentials credentials;
  FakeScreenCapture capture;
  FakeOcr ocr;
  FakeDragOut drag;
  platform::Platform platform();
};

}  // namespace vantle::test
