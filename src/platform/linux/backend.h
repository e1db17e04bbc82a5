#pragma once
// The Linux backends of the platform seam (private to the shell).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/asset_scope.h"
#include "platform/control_channel.h"
#include "platform/linux/clipboard.h"
#include "platform/linux/processes.h"
#include "platform/platform.h"
#include "util/handoff.h"

namespace vantle::shell {

class ControlSocket;

class GtkUiLoop final : public platform::UiLoop {
 public:
  GtkUiLoop() : ui_thread_(std::this_thread::get_id()) {}
  void post(std::function<void()> fn) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

  // Runs fn on the UI thread and waits for its value; gives `fallback` when
  // the UI thread does not get to it within `limit` (a stuck loop must not
  // hang a worker forever).
  template <typename T>
  T call(std::function<T()> fn, T fallback,
         std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    if (on_ui_thread()) return fn();
    auto done = std::make_shared<Handoff<T>>();
    post([done, fn = std::move(fn)] { done->set(fn()); });
    auto v = done->wait_for(limit);
    return v ? std::move(*v) : fallback;
  }

 private:
  std::thread::id ui_thread_;
};

class GtkBarWindow final : public platform::BarWindow {
 public:
  GtkBarWindow(GtkUiLoop& ui, GtkWindow* window) : ui_(ui), window_(window) {}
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

  GtkWindow* gtk() const { return window_; }
  void note_position(platform::Point p) {
    std::lock_guard lk(mu_);
    pos_ = p;
  }
  unsigned long xid();  // 0 until realized
  // UI thread, once the window is realized: grabs of the keyboard are not
  // focus changes, and the drawn parts follow the compositor.
  void watch_desktop();
  std::uint64_t native_handle() override { return xid(); }
  void on_seen(std::function<void(bool)> cb) override;

 private:
  int scale_ui();  // on the UI thread
  void apply_shape_ui();
  static void on_composited_changed(GdkScreen*, gpointer self);
  // Whether the window can be seen: the screen saver and the stacking.
  static GdkFilterReturn stacking_filter(GdkXEvent* xev, GdkEvent*, gpointer self);
  static void on_screen_saver(GDBusConnection*, const char*, const char*, const char* iface,
                              const char*, GVariant* params, gpointer self);
  void check_covered_later();
  void update_seen();
  std::function<void(bool)> seen_cb_;  // UI thread only, as the flags below
  bool locked_ = false, covered_ = false, seen_ = true, check_pending_ = false;
  GtkUiLoop& ui_;
  GtkWindow* window_;
  std::mutex mu_;
  platform::Point pos_{0, 0};                         // physical, as last moved
  std::optional<std::vector<platform::Rect>> parts_;  // UI thread only; unset: the whole window
};

class GtkWebView final : public platform::WebView {
 public:
  GtkWebView(GtkUiLoop& ui, std::string invoke_key);
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load_start_page();

  void set_command_handler(CommandHandler h) override;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  void reload() override;
  void on_process_failed(std::function<void()> cb) override;
  void set_memory_saving(bool low) override;
  Status allow_asset_dir(const std::filesystem::path& dir) override;

  // The handler the page and the control socket share (UI thread only).
  void handle_command(const std::string& cmd, const nlohmann::json& args, Reply reply);
  void set_control_socket(ControlSocket* s) { socket_.store(s); }
  // Test builds: runs an async JS function body in the page, answers its JSON value.
  void run_js(const std::string& body, Reply done);

  static constexpr const char* kScheme = "vantle";
  static constexpr const char* kOrigin = "vantle://app";

 private:
  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* req, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  void flush_events_ui();

  GtkUiLoop& ui_;
  std::string key_;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  CommandHandler handler_;                // UI thread only
  std::function<void()> process_failed_;  // UI thread only
  std::mutex ev_mu_;
  bool committed_ = false;            // under ev_mu_
  std::vector<std::string> pending_;  // scripts waiting for the document, under ev_mu_
  std::atomic<ControlSocket*> socket_{nullptr};
  platform::AssetScope assets_;
};

// Holds the accelerator parser's result.
struct Accelerator {
  unsigned mods = 0;  // X modifier mask (ShiftMask, ControlMask, Mod1Mask, Mod4Mask)
  unsigned long keysym = 0;
};
Result<Accelerator> parse_accelerator(const std::string& text);

class X11Shortcuts final : public platform::Shortcuts {
 public:
  explicit X11Shortcuts(GtkUiLoop& ui);
  Status validate(const std::string& accel) override;
  Status register_shortcut(const std::string& accel, std::function<void(bool)> on_event) override;
  void unregister_shortcut(const std::string& accel) override;
  void unregister_all() override;

  // Press and release events delivered per accelerator since start (for tests).
  nlohmann::json delivered();

 private:
  struct Grab {
    std::string accel;
    unsigned mods;
    int keycode;
    std::function<void(bool)> cb;
    bool down = false;
  };
  static GdkFilterReturn filter(GdkXEvent* xev, GdkEvent*, gpointer self);
  Status grab_ui(const std::string& accel, std::function<void(bool)> cb);
  void ungrab_ui(const Grab& g);
  GtkUiLoop& ui_;
  std::vector<Grab> grabs_;  // UI thread only
  std::mutex count_mu_;
  std::map<std::string, std::pair<int, int>> delivered_;  // accel -> presses, releases
};

class AyatanaTray final : public platform::Tray {
 public:
  AyatanaTray(GtkUiLoop& ui, std::string id, std::string tooltip)
      : ui_(ui), id_(std::move(id)), tooltip_(std::move(tooltip)) {}
  void set_menu(const std::vector<platform::TrayItem>& items) override;
  void on_item(std::function<void(const std::string&)> cb) override;
  void on_activate(std::function<void()> cb) override;

 private:
  void set_menu_ui(const std::vector<platform::TrayItem>& items);
  GtkUiLoop& ui_;
  std::string id_, tooltip_;
  void* indicator_ = nullptr;  // AppIndicator*, UI thread only
  std::mutex mu_;
  std::shared_ptr<std::function<void(const std::string&)>> item_cb_;
  std::function<void()> activate_cb_;
};

class GtkAppIntegration final : public platform::AppIntegration {
 public:
  explicit GtkAppIntegration(GtkUiLoop& ui);
  void on_second_instance(std::function<void()> cb) override;
  Status set_autostart(bool enabled) override;
  Result<bool> autostart_enabled() override;
  Result<std::optional<std::string>> pick_folder(const std::string& title) override;
  Result<std::optional<std::string>> pick_file(const std::string& title,
                                               const std::vector<std::string>& patterns) override;
  [[noreturn]] void quit(int code) override;
  void restart() override;

  void second_instance_signalled();  // UI thread
  void set_parent(GtkWindow* w) { parent_ = w; }
  void set_argv(std::vector<std::string> argv) { argv_ = std::move(argv); }

 private:
  Result<std::optional<std::string>> pick(GtkFileChooserAction action, const std::string& title,
                                          const std::vector<std::string>& patterns);
  GtkUiLoop& ui_;
  GtkWindow* parent_ = nullptr;
  [[noreturn]] void reexec();
  std::mutex mu_;
  std::function<void()> second_;
  std::vector<std::string> argv_;
};

class X11Desktop final : public platform::Desktop {
 public:
  explicit X11Desktop(GtkUiLoop& ui);
  ~X11Desktop() override;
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

 private:
  GtkUiLoop& ui_;
  std::mutex mu_;                           // guards dpy_
  void* dpy_ = nullptr;                     // Display*, the desktop's own X connection
  std::unique_ptr<ClipboardService> clip_;  // its own connection and thread
  std::string clip_error_;
};

// Test builds only: the control socket named by VANTLE_CONTROL_SOCKET.
class ControlSocket {
 public:
  ControlSocket(GtkUiLoop& ui, GtkWebView& view, X11Shortcuts& keys)
      : ui_(ui), view_(view), keys_(keys) {}
  Status start(const std::string& path);
  void broadcast(const std::string& event,
                 const nlohmann::ordered_json& payload);  // any thread, never blocks
  // Shell-level facts for tests and the start-up benchmark.
  void note_command(const std::string& cmd);

 private:
  void serve(int fd);
  nlohmann::json probe(const std::string& what);
  GtkUiLoop& ui_;
  GtkWebView& view_;
  X11Shortcuts& keys_;
  int listen_fd_ = -1;
  platform::ControlHub hub_;
  std::mutex mu_;
  std::map<std::string, std::int64_t> first_command_ns_;  // CLOCK_MONOTONIC
};

}  // namespace vantle::shell
