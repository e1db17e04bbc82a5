/*
 * Each fake stands in for one platform service: it records what the code under test asks for and
 * answers from state the test has scripted. That state sits behind mu_, and readers get copies, so
 * tests and worker threads can use a fake at once. Callbacks and hooks are copied under the lock
 * but called after it is released, which lets them call back into the same fake. FakeUiLoop also
 * owns a real thread, so that work posted to the UI runs in order and calls on the wrong thread
 * can be noted. FakePlatform ties the fakes together as the pointers a host hands out.
 */
#include "support/fakes.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "util/os.h"

namespace vantle::test {

// ---- FakeUiLoop

FakeUiLoop::FakeUiLoop() {
  // These locals serve only the start handshake. The constructor waits until the thread has stored
  // its id, so ui_id_ is set before a caller can ask on_ui_thread(), which reads it without a
  // lock.
  std::mutex started_mu;
  std::condition_variable started_cv;
  bool started = false;
  thread_ = std::thread([&] {
    {
      std::lock_guard lk(started_mu);
      ui_id_ = std::this_thread::get_id();
      started = true;
    }
    started_cv.notify_all();
    loop();
  });
  std::unique_lock lk(started_mu);
  started_cv.wait(lk, [&] { return started; });
}

// Must run on another thread, since a thread cannot join itself. Work still queued is run before
// the join returns.
FakeUiLoop::~FakeUiLoop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void FakeUiLoop::loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      // Only an empty queue ends the loop, not stop_ alone: with three functions waiting at
      // shutdown all three run, and so does anything they post.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop. Otherwise drain() could find the queue empty and the
      // loop idle while this function had yet to run.
      busy_ = true;
    }
    // Called without mu_, so the function may post more work or record a violation.
    fn();
    {
      std::lock_guard lk(mu_);
      busy_ = false;
    }
    // Wakes drain(), which waits on the same condition variable as the loop.
    cv_.notify_all();
  }
}

void FakeUiLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
  }
  // The loop and drain() share cv_, so a single notify could wake only a drain() waiter and leave
  // the loop asleep with work queued.
  cv_.notify_all();
}

bool FakeUiLoop::on_ui_thread() const {
  return std::this_thread::get_id() == ui_id_;
}

// Blocks until fn has run on the UI thread, which is why the posted lambda can capture the
// caller's locals by reference. On the UI thread itself, queueing would wait for a function that
// cannot start until this one returns; the call is noted as a violation and fn runs in place.
void FakeUiLoop::run(std::function<void()> fn) {
  if (on_ui_thread()) {
    {
      std::lock_guard lk(mu_);
      violations_.push_back("waited for the UI thread on the UI thread");
    }
    fn();
    return;
  }
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  post([&] {
    fn();
    {
      std::lock_guard lk(done_mu);
      done = true;
    }
    done_cv.notify_all();
  });
  std::unique_lock lk(done_mu);
  done_cv.wait(lk, [&] { return done; });
}

void FakeUiLoop::drain() {
  // Inside a posted function busy_ is true, so waiting here would never end.
  if (on_ui_thread()) return;
  std::unique_lock lk(mu_);
  // An empty queue is not enough, as the last function may still be running. Another thread can
  // post again as soon as this returns.
  cv_.wait(lk, [&] { return queue_.empty() && !busy_; });
}

// Notes the breach rather than stopping the caller; a test has to look at violations() to notice
// it.
void FakeUiLoop::expect_ui_thread(const std::string& what) {
  if (on_ui_thread()) return;
  std::lock_guard lk(mu_);
  violations_.push_back(what + " ran off the UI thread");
}

std::vector<std::string> FakeUiLoop::violations() const {
  std::lock_guard lk(mu_);
  return violations_;
}

// ---- FakeBarWindow

platform::Monitor make_monitor(int x, int w, int h, double scale, bool primary) {
  platform::Monitor m;
  m.name = fmt::format("mon{}", x);
  m.bounds = {x, 0, w, h};
  m.work_area = {x, 0, w, h - 40};
  m.scale = scale;
  m.primary = primary;
  return m;
}

platform::Point FakeBarWindow::outer_position() {
  std::lock_guard lk(mu_);
  return pos_;
}
platform::Size FakeBarWindow::outer_size() {
  std::lock_guard lk(mu_);
  return size_;
}
void FakeBarWindow::set_position(platform::Point p) {
  std::lock_guard lk(mu_);
  // Counts attempts, so a refused move raises the number while the position stays.
  ++moves_;
  if (!refuse_) pos_ = p;
}
void FakeBarWindow::set_size(platform::Size s) {
  std::lock_guard lk(mu_);
  size_ = s;
}
double FakeBarWindow::scale_factor() {
  std::lock_guard lk(mu_);
  return scale_;
}
std::vector<platform::Monitor> FakeBarWindow::monitors() {
  std::lock_guard lk(mu_);
  return monitors_;
}
// Picks by the x of the window's left edge alone, with the right border excluded: with monitors at
// 0 and 1920, both 1920 wide, x = 1919 is on the first and x = 1920 on the second. A position
// outside all of them falls back to the first in the list; only an empty list gives no monitor.
std::optional<platform::Monitor> FakeBarWindow::current_monitor() {
  std::lock_guard lk(mu_);
  for (const auto& m : monitors_)
    if (pos_.x >= m.bounds.x && pos_.x < m.bounds.x + m.bounds.w) return m;
  if (!monitors_.empty()) return monitors_.front();
  return std::nullopt;
}
std::optional<platform::Monitor> FakeBarWindow::primary_monitor() {
  std::lock_guard lk(mu_);
  for (const auto& m : monitors_)
    if (m.primary) return m;
  return std::nullopt;
}
void FakeBarWindow::show() {
  std::lock_guard lk(mu_);
  ++shows_;
}
void FakeBarWindow::focus() {
  std::lock_guard lk(mu_);
  ++focuses_;
}
void FakeBarWindow::set_input_region(std::optional<platform::Rect> r) {
  std::lock_guard lk(mu_);
  // Calls without a rectangle are kept too, so the list shows the full order of changes.
  regions_.push_back(r);
}
void FakeBarWindow::set_drawn_parts(std::vector<platform::Rect> parts) {
  std::lock_guard lk(mu_);
  drawn_.push_back(std::move(parts));
}
std::vector<std::vector<platform::Rect>> FakeBarWindow::drawn_parts() const {
  std::lock_guard lk(mu_);
  return drawn_;
}
std::uint64_t FakeBarWindow::native_handle() {
  std::lock_guard lk(mu_);
  return handle_;
}
void FakeBarWindow::on_seen(std::function<void(bool)> cb) {
  std::lock_guard lk(mu_);
  seen_ = std::move(cb);
}
// Plays a visibility change to the callback from on_seen(), on the calling thread; without a
// callback nothing happens.
void FakeBarWindow::see(bool seen) {
  std::function<void(bool)> cb;
  {
    std::lock_guard lk(mu_);
    cb = seen_;
  }
  if (cb) cb(seen);
}
void FakeBarWindow::set_handle(std::uint64_t h) {
  std::lock_guard lk(mu_);
  handle_ = h;
}
void FakeBarWindow::set_monitors(std::vector<platform::Monitor> m) {
  std::lock_guard lk(mu_);
  monitors_ = std::move(m);
}
void FakeBarWindow::set_scale(double s) {
  std::lock_guard lk(mu_);
  scale_ = s;
  // The size follows the scale from a base of 700 × 560, with fractions cut off: 1.5 gives 1050 ×
  // 840. This replaces a size set earlier through set_size().
  size_ = {static_cast<int>(700 * s), static_cast<int>(560 * s)};
}
// Places the window for the test: unlike set_position() it ignores refuse_moves() and does not
// count as a move.
void FakeBarWindow::set_pos(platform::Point p) {
  std::lock_guard lk(mu_);
  pos_ = p;
}
void FakeBarWindow::refuse_moves(bool on) {
  std::lock_guard lk(mu_);
  refuse_ = on;
}
int FakeBarWindow::moves() const {
  std::lock_guard lk(mu_);
  return moves_;
}
int FakeBarWindow::shows() const {
  std::lock_guard lk(mu_);
  return shows_;
}
int FakeBarWindow::focuses() const {
  std::lock_guard lk(mu_);
  return focuses_;
}
std::vector<std::optional<platform::Rect>> FakeBarWindow::input_regions() const {
  std::lock_guard lk(mu_);
  return regions_;
}

// ---- FakeWebView

void FakeWebView::set_command_handler(CommandHandler h) {
  std::lock_guard lk(mu_);
  handler_ = std::move(h);
}
void FakeWebView::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  std::lock_guard lk(mu_);
  // The emitting thread's id is kept with the event, so a test can check where it was sent from.
  events_.push_back({event, payload, std::this_thread::get_id()});
}
void FakeWebView::reload() {
  std::lock_guard lk(mu_);
  ++reloads_;
}
void FakeWebView::on_process_failed(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  failed_ = std::move(cb);
}
void FakeWebView::set_memory_saving(bool low) {
  std::lock_guard lk(mu_);
  memory_.push_back(low);
}
Status FakeWebView::allow_asset_dir(const std::filesystem::path& dir) {
  std::lock_guard lk(mu_);
  // The error is used up by the first call that meets it, so one fail_asset_dirs() fails one call
  // and a retry succeeds. The refused folder is not recorded.
  if (!asset_error_.empty()) return fail(std::exchange(asset_error_, {}));
  asset_dirs_.push_back(dir);
  return {};
}
std::vector<std::filesystem::path> FakeWebView::asset_dirs() const {
  std::lock_guard lk(mu_);
  return asset_dirs_;
}
void FakeWebView::fail_asset_dirs(std::string error) {
  std::lock_guard lk(mu_);
  asset_error_ = std::move(error);
}
// Runs the process-failed callback on the calling thread; recorded events and the handler stay as
// they were.
void FakeWebView::crash() {
  std::function<void()> cb;
  {
    std::lock_guard lk(mu_);
    cb = failed_;
  }
  if (cb) cb();
}
std::vector<FakeWebView::Event> FakeWebView::events() const {
  std::lock_guard lk(mu_);
  return events_;
}
std::vector<FakeWebView::Event> FakeWebView::events_named(const std::string& name) const {
  std::lock_guard lk(mu_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}
void FakeWebView::clear_events() {
  std::lock_guard lk(mu_);
  events_.clear();
}
int FakeWebView::reloads() const {
  std::lock_guard lk(mu_);
  return reloads_;
}
std::vector<bool> FakeWebView::memory_saving() const {
  std::lock_guard lk(mu_);
  return memory_;
}
bool FakeWebView::has_command_handler() const {
  std::lock_guard lk(mu_);
  return static_cast<bool>(handler_);
}
platform::WebView::CommandHandler FakeWebView::command_handler() const {
  std::lock_guard lk(mu_);
  return handler_;
}

// ---- FakeShortcuts

Status FakeShortcuts::validate(const std::string& accel) {
  static const std::set<std::string> mods = {"Alt",   "Ctrl", "Control",          "Shift",
                                             "Super", "Meta", "CommandOrControl", "CmdOrCtrl"};
  if (accel.empty()) return fail("empty shortcut");
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto plus = accel.find('+', start);
    parts.push_back(
        accel.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    // The piece after the last "+" is stored before leaving, even when empty, so "Ctrl+" gives
    // "Ctrl" and an empty part that is refused below.
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) return fail("empty key in shortcut");
    if (i + 1 < parts.size() && !mods.count(parts[i]))
      return fail(fmt::format("unknown modifier {}", parts[i]));
  }
  if (mods.count(parts.back())) return fail("a shortcut needs a key after its modifiers");
  return {};
}

Status FakeShortcuts::register_shortcut(const std::string& accel,
                                        std::function<void(bool)> on_event) {
  VANTLE_TRY_STATUS(validate(accel));
  std::lock_guard lk(mu_);
  // Shortcuts are compared as text, so "Ctrl+K" and "Control+K" count as two different ones.
  // Registering the same text twice fails until it is unregistered.
  if (taken_.count(accel) || registered_.count(accel))
    return fail("the key is grabbed by another client");
  registered_[accel] = std::move(on_event);
  return {};
}
void FakeShortcuts::unregister_shortcut(const std::string& accel) {
  std::lock_guard lk(mu_);
  registered_.erase(accel);
}
void FakeShortcuts::unregister_all() {
  std::lock_guard lk(mu_);
  // Counts calls, including those that find nothing registered. Shortcuts marked by take() stay
  // taken.
  ++unregister_all_;
  registered_.clear();
}
// Makes later registrations of this shortcut fail; one already registered keeps working.
void FakeShortcuts::take(const std::string& accel) {
  std::lock_guard lk(mu_);
  taken_.insert(accel);
}
// Plays a key press on the calling thread and answers false if the shortcut is not registered. The
// callback is copied first, so it may unregister its own shortcut while it runs.
bool FakeShortcuts::press(const std::string& accel) {
  std::function<void(bool)> cb;
  {
    std::lock_guard lk(mu_);
    auto it = registered_.find(accel);
    if (it == registered_.end()) return false;
    cb = it->second;
  }
  cb(true);
  return true;
}
// Looks the shortcut up afresh, so if the press handler unregistered it, the release reaches
// nobody and this answers false.
bool FakeShortcuts::release(const std::string& accel) {
  std::function<void(bool)> cb;
  {
    std::lock_guard lk(mu_);
    auto it = registered_.find(accel);
    if (it == registered_.end()) return false;
    cb = it->second;
  }
  cb(false);
  return true;
}
std::vector<std::string> FakeShortcuts::registered() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : registered_) out.push_back(k);
  return out;
}
int FakeShortcuts::unregister_all_calls() const {
  std::lock_guard lk(mu_);
  return unregister_all_;
}

// ---- FakeTray

void FakeTray::set_menu(const std::vector<platform::TrayItem>& items) {
  std::lock_guard lk(mu_);
  items_ = items;
  ++sets_;
}
void FakeTray::on_item(std::function<void(const std::string&)> cb) {
  std::lock_guard lk(mu_);
  on_item_ = std::move(cb);
}
void FakeTray::on_activate(std::function<void()>) {}
std::vector<platform::TrayItem> FakeTray::menu() const {
  std::lock_guard lk(mu_);
  return items_;
}
int FakeTray::menus_set() const {
  std::lock_guard lk(mu_);
  return sets_;
}
// The id is passed on without a look at the menu, so a test can also send one that no item has.
void FakeTray::click(const std::string& id) {
  std::function<void(const std::string&)> cb;
  {
    std::lock_guard lk(mu_);
    cb = on_item_;
  }
  if (cb) cb(id);
}

// ---- FakeAppIntegration

void FakeAppIntegration::on_second_instance(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  second_ = std::move(cb);
}
Status FakeAppIntegration::set_autostart(bool enabled) {
  std::lock_guard lk(mu_);
  autostart_.push_back(enabled);
  return {};
}
Result<bool> FakeAppIntegration::autostart_enabled() {
  std::lock_guard lk(mu_);
  // The last value set counts, and it is false before any call.
  return !autostart_.empty() && autostart_.back();
}
Result<std::optional<std::string>> FakeAppIntegration::pick_folder(const std::string& title) {
  std::lock_guard lk(mu_);
  // The title is noted before an answer is sought, so unscripted calls show up as well. Scripted
  // answers are used once each, in the order given; after them the result is a success with no
  // folder.
  folder_titles_.push_back(title);
  if (folders_.empty()) return std::optional<std::string>{};
  auto r = folders_.front();
  folders_.pop_front();
  return r;
}
void FakeAppIntegration::script_folder(Result<std::optional<std::string>> answer) {
  std::lock_guard lk(mu_);
  folders_.push_back(std::move(answer));
}
std::vector<std::string> FakeAppIntegration::folder_titles() const {
  std::lock_guard lk(mu_);
  return folder_titles_;
}
Result<std::optional<std::string>> FakeAppIntegration::pick_file(const std::string&,
                                                                 const std::vector<std::string>&) {
  // Succeeds with no file whatever is asked, and keeps no record of the call.
  return std::optional<std::string>{};
}
void FakeAppIntegration::quit(int code) {
  std::lock_guard lk(mu_);
  quit_ = code;
}
void FakeAppIntegration::restart() {
  std::lock_guard lk(mu_);
  ++restarts_;
}
int FakeAppIntegration::restarts() const {
  std::lock_guard lk(mu_);
  return restarts_;
}
void FakeAppIntegration::second_start() {
  std::function<void()> cb;
  {
    std::lock_guard lk(mu_);
    cb = second_;
  }
  if (cb) cb();
}
std::optional<int> FakeAppIntegration::quit_code() const {
  std::lock_guard lk(mu_);
  return quit_;
}
std::vector<bool> FakeAppIntegration::autostart_calls() const {
  std::lock_guard lk(mu_);
  return autostart_;
}

// ---- FakeDesktop

platform::Point FakeDesktop::cursor_position() {
  std::lock_guard lk(mu_);
  return cursor_;
}
// Answers the nth sample of the script and then repeats its last one. With {true, true, false},
// calls 0 and 1 give true, call 2 gives false, and call 5 is held to index 2, so false again. An
// empty script means the button is up.
bool FakeDesktop::is_mouse_button_down() {
  std::function<void(int)> hook;
  bool down;
  int n;
  {
    std::lock_guard lk(mu_);
    n = samples_++;
    if (buttons_.empty())
      down = false;
    else
      down = buttons_[std::min<std::size_t>(static_cast<std::size_t>(n), buttons_.size() - 1)];
    hook = on_sample_;
  }
  // The answer is already fixed here, so a hook that moves the cursor or sets a new script affects
  // only later reads.
  if (hook) hook(n);
  return down;
}
bool FakeDesktop::is_modifier_down() {
  std::function<bool()> hook;
  {
    std::lock_guard lk(mu_);
    hook = modifier_hook_;
  }
  return hook ? hook() : false;
}
std::optional<platform::WindowRef> FakeDesktop::foreground_window() {
  std::lock_guard lk(mu_);
  return fg_;
}
Status FakeDesktop::activate_window(const platform::WindowRef& w) {
  std::lock_guard lk(mu_);
  // The attempt is counted and reported as a success even when activate_focuses(false) keeps the
  // foreground window unchanged.
  ++activations_;
  if (activate_focuses_) fg_ = w;
  return {};
}
Status FakeDesktop::send_paste_keys() {
  std::function<void()> hook;
  {
    std::lock_guard lk(mu_);
    // A scripted failure comes first: nothing is recorded as pasted and the hook does not run.
    if (paste_keys_error_) return fail(*paste_keys_error_);
    // clip_ can hold an error, no text or a text; the first two are recorded as an empty string.
    // The text is taken before the hook runs, so a hook that changes the clipboard does not alter
    // what was pasted.
    pasted_.push_back(clip_ && *clip_ ? **clip_ : std::string());
    hook = paste_hook_;
  }
  if (hook) hook();
  return {};
}
Result<std::optional<std::string>> FakeDesktop::clipboard_text() {
  std::lock_guard lk(mu_);
  return clip_;
}
Status FakeDesktop::set_clipboard_text(const std::string& text) {
  std::lock_guard lk(mu_);
  clip_ = std::optional<std::string>(text);
  // Setting text replaces the whole content, so an image held before is gone.
  items_ = {{"text/plain;charset=utf-8", text}};
  ++seq_;
  ours_ = true;
  return {};
}
std::uint64_t FakeDesktop::clipboard_sequence() {
  std::lock_guard lk(mu_);
  return seq_;
}
Result<std::optional<platform::ClipboardItem>> FakeDesktop::clipboard_image() {
  std::lock_guard lk(mu_);
  ++image_reads_;
  // Counts down one failure per read: after fail_image_reads(2, ...) two reads fail and the third
  // looks at the items. image_reads() includes the failed ones.
  if (image_fail_times_ > 0) {
    --image_fail_times_;
    return fail(image_fail_text_);
  }
  // The type is the outer loop, so a PNG wins even if a BMP stands before it in the list.
  for (const char* type : {"image/png", "image/bmp"})
    for (const auto& it : items_)
      if (it.type == type) return std::optional<platform::ClipboardItem>(it);
  return std::optional<platform::ClipboardItem>{};
}
Result<platform::ClipboardItems> FakeDesktop::clipboard_snapshot() {
  std::lock_guard lk(mu_);
  if (snapshot_error_) return fail(*snapshot_error_);
  return items_;
}
// A scripted failure leaves content, sequence and ownership untouched.
Status FakeDesktop::set_clipboard_items(const platform::ClipboardItems& items) {
  std::lock_guard lk(mu_);
  if (set_items_error_) return fail(*set_items_error_);
  items_ = items;
  // Keeps clipboard_text() in step with the items. The prefix match accepts types with a charset;
  // if several text items exist the last one wins, and with none the read succeeds without text.
  clip_ = std::optional<std::string>{};
  for (const auto& it : items_)
    if (it.type.starts_with("text/plain")) clip_ = std::optional<std::string>(it.data);
  ++seq_;
  // An empty list clears the clipboard and leaves it unowned, yet the sequence number still rises.
  ours_ = !items.empty();
  return {};
}
bool FakeDesktop::clipboard_is_ours() {
  std::lock_guard lk(mu_);
  return ours_;
}
bool FakeDesktop::window_alive(const platform::WindowRef&) {
  std::lock_guard lk(mu_);
  return alive_;
}
Status FakeDesktop::release_focus() {
  std::lock_guard lk(mu_);
  ++focus_releases_;
  fg_.reset();
  return {};
}
int FakeDesktop::focus_releases() const {
  std::lock_guard lk(mu_);
  return focus_releases_;
}
// Plays a copy made by another program: the content and sequence change as in
// set_clipboard_items(), but ownership is lost even with items present, and fail_set_items() has
// no effect here.
void FakeDesktop::foreign_clipboard(platform::ClipboardItems items) {
  std::lock_guard lk(mu_);
  items_ = std::move(items);
  clip_ = std::optional<std::string>{};
  for (const auto& it : items_)
    if (it.type.starts_with("text/plain")) clip_ = std::optional<std::string>(it.data);
  ++seq_;
  ours_ = false;
}
void FakeDesktop::fail_image_reads(int times, std::string text) {
  std::lock_guard lk(mu_);
  image_fail_times_ = times;
  image_fail_text_ = std::move(text);
}
void FakeDesktop::fail_snapshot(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  snapshot_error_ = std::move(text);
}
void FakeDesktop::fail_set_items(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  set_items_error_ = std::move(text);
}
void FakeDesktop::fail_paste_keys(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  paste_keys_error_ = std::move(text);
}
void FakeDesktop::set_modifier_hook(std::function<bool()> hook) {
  std::lock_guard lk(mu_);
  modifier_hook_ = std::move(hook);
}
void FakeDesktop::set_paste_hook(std::function<void()> hook) {
  std::lock_guard lk(mu_);
  paste_hook_ = std::move(hook);
}
void FakeDesktop::activate_focuses(bool on) {
  std::lock_guard lk(mu_);
  activate_focuses_ = on;
}
void FakeDesktop::set_window_alive(bool alive) {
  std::lock_guard lk(mu_);
  alive_ = alive;
}
platform::ClipboardItems FakeDesktop::clipboard_items() const {
  std::lock_guard lk(mu_);
  return items_;
}
std::vector<std::string> FakeDesktop::pasted() const {
  std::lock_guard lk(mu_);
  return pasted_;
}
std::vector<std::string> FakeDesktop::trashed() const {
  std::lock_guard lk(mu_);
  return trashed_;
}
std::vector<std::string> FakeDesktop::revealed() const {
  std::lock_guard lk(mu_);
  return revealed_;
}
int FakeDesktop::activations() const {
  std::lock_guard lk(mu_);
  return activations_;
}
int FakeDesktop::image_reads() const {
  std::lock_guard lk(mu_);
  return image_reads_;
}
Status FakeDesktop::open(const std::string& path_or_uri) {
  std::lock_guard lk(mu_);
  // The error stays in force for later calls, and a failed open is not recorded.
  if (open_error_) return fail(*open_error_);
  opened_.push_back(path_or_uri);
  return {};
}
Status FakeDesktop::reveal(const std::string& path) {
  std::lock_guard lk(mu_);
  if (reveal_error_) return fail(*reveal_error_);
  revealed_.push_back(path);
  return {};
}
// The file leaves its folder, as with a real trash.
Status FakeDesktop::move_to_trash(const std::string& path) {
  std::lock_guard lk(mu_);
  std::error_code ec;
  // The path is UTF-8, as the core hands every path across the seam.
  if (!std::filesystem::remove(os::path_from_utf8(path), ec))
    return fail(ec ? ec.message() : "No such file or directory");
  trashed_.push_back(path);
  return {};
}
std::string FakeDesktop::ui_language() {
  std::lock_guard lk(mu_);
  return lang_;
}
void FakeDesktop::set_cursor(platform::Point p) {
  std::lock_guard lk(mu_);
  cursor_ = p;
}
void FakeDesktop::script_button(std::vector<bool> samples, std::function<void(int)> on_sample) {
  std::lock_guard lk(mu_);
  buttons_ = std::move(samples);
  on_sample_ = std::move(on_sample);
  // Restarts the count, so the new script begins at index 0, and so do the numbers passed to the
  // hook.
  samples_ = 0;
}
void FakeDesktop::set_foreground(std::optional<platform::WindowRef> w) {
  std::lock_guard lk(mu_);
  fg_ = w;
}
// Changes only what a text read returns, which may be an error. The items, sequence number and
// ownership stay, so code that watches the sequence sees no change.
void FakeDesktop::set_clipboard(Result<std::optional<std::string>> r) {
  std::lock_guard lk(mu_);
  clip_ = std::move(r);
}
void FakeDesktop::set_language(std::string lang) {
  std::lock_guard lk(mu_);
  lang_ = std::move(lang);
}
void FakeDesktop::fail_open(std::string text) {
  std::lock_guard lk(mu_);
  open_error_ = std::move(text);
}
void FakeDesktop::fail_reveal(std::string text) {
  std::lock_guard lk(mu_);
  reveal_error_ = std::move(text);
}
std::vector<std::string> FakeDesktop::opened() const {
  std::lock_guard lk(mu_);
  return opened_;
}
int FakeDesktop::button_samples() const {
  std::lock_guard lk(mu_);
  return samples_;
}

// ---- FakeProcesses

Result<std::int64_t> FakeProcesses::spawn(const platform::SpawnSpec& spec) {
  std::lock_guard lk(mu_);
  if (spec.argv.empty()) return fail("no program");
  const auto& prog = spec.argv.front();
  if (prog.find('/') == std::string::npos && !path_.count(prog))
    return fail(fmt::format("{}: No such file or directory (os error 2)", prog));
  spawned_.push_back(spec.argv);
  // The size is read after the push, so the first spawn answers 1001 and the second 1002.
  return static_cast<std::int64_t>(1000 + spawned_.size());
}
Result<platform::RunOutput> FakeProcesses::run(const platform::SpawnSpec& spec,
                                               std::chrono::milliseconds, const std::string&) {
  // spawn() takes mu_ itself, so it must not be held here. Its failure is passed on; otherwise the
  // run ends at once with exit code 0, whatever the time limit and input.
  VANTLE_TRY(spawn(spec));
  platform::RunOutput out;
  out.exit_code = 0;
  return out;
}
std::optional<std::string> FakeProcesses::find_on_path(const std::string& program) {
  std::lock_guard lk(mu_);
  auto it = path_.find(program);
  if (it == path_.end()) return std::nullopt;
  return it->second;
}
void FakeProcesses::install(const std::string& program, const std::string& path) {
  std::lock_guard lk(mu_);
  path_[program] = path;
}
std::vector<std::vector<std::string>> FakeProcesses::spawned() const {
  std::lock_guard lk(mu_);
  return spawned_;
}

// ---- FakeCredentials

Result<std::optional<std::string>> FakeCredentials::read(const std::string& service,
                                                         const std::string& account) {
  std::lock_guard lk(mu_);
  if (error_) return fail(*error_);
  auto it = store_.find({service, account});
  // A missing entry is a success without a value, which callers can tell apart from a failed read.
  if (it == store_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}
Status FakeCredentials::write(const std::string& service, const std::string& account,
                              const std::string& secret) {
  std::lock_guard lk(mu_);
  if (error_) return fail(*error_);
  store_[{service, account}] = secret;
  return {};
}
Status FakeCredentials::remove(const std::string& service, const std::string& account) {
  std::lock_guard lk(mu_);
  if (error_) return fail(*error_);
  // Removing an entry that does not exist succeeds too.
  store_.erase({service, account});
  return {};
}
// Skips the error set by fail_all(), so a test can see what is stored while the code under test
// gets failures.
std::optional<std::string> FakeCredentials::get(const std::string& service,
                                                const std::string& account) const {
  std::lock_guard lk(mu_);
  auto it = store_.find({service, account});
  if (it == store_.end()) return std::nullopt;
  return it->second;
}
void FakeCredentials::fail_all(std::string text) {
  std::lock_guard lk(mu_);
  error_ = std::move(text);
}

// ---- FakeScreenCapture, FakeOcr, FakeDragOut

Status FakeScreenCapture::start() {
  std::lock_guard lk(mu_);
  // Counted before the error check, so failed starts are included.
  ++starts_;
  if (error_) return fail(*error_);
  return {};
}
void FakeScreenCapture::fail_with(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  error_ = std::move(text);
}
int FakeScreenCapture::starts() const {
  std::lock_guard lk(mu_);
  return starts_;
}

bool FakeOcr::supports(const std::string& tag) {
  std::lock_guard lk(mu_);
  return std::find(tags_.begin(), tags_.end(), tag) != tags_.end();
}
std::optional<int> FakeOcr::max_image_dimension() {
  std::lock_guard lk(mu_);
  return max_;
}
// Neither the language list nor the size limit is enforced here; a caller has to ask supports()
// and max_image_dimension() first. A tag without scripted lines gives a success with no lines.
Result<std::vector<platform::OcrLine>> FakeOcr::recognize(const std::string& tag,
                                                          const std::uint8_t* grey, int width,
                                                          int height) {
  std::lock_guard lk(mu_);
  calls_.push_back(
      {tag, width, height,
       std::vector<std::uint8_t>(grey, grey + std::size_t(width) * std::size_t(height))});
  auto it = lines_.find(tag);
  if (it == lines_.end()) return std::vector<platform::OcrLine>{};
  return it->second;
}
void FakeOcr::set_languages(std::vector<std::string> tags) {
  std::lock_guard lk(mu_);
  tags_ = std::move(tags);
}
void FakeOcr::set_max_dimension(std::optional<int> m) {
  std::lock_guard lk(mu_);
  max_ = m;
}
void FakeOcr::set_lines(const std::string& tag, Result<std::vector<platform::OcrLine>> lines) {
  std::lock_guard lk(mu_);
  // Replaces an earlier script for the tag, and unlike operator[] needs no default-built Result.
  lines_.insert_or_assign(tag, std::move(lines));
}
std::vector<FakeOcr::Call> FakeOcr::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

Result<bool> FakeDragOut::drag(const platform::DragRequest& req) {
  std::lock_guard lk(mu_);
  requests_.push_back(req);
  // The same answer serves each drag until set_answer() changes it.
  return answer_;
}
void FakeDragOut::set_answer(Result<bool> r) {
  std::lock_guard lk(mu_);
  answer_ = std::move(r);
}
std::vector<platform::DragRequest> FakeDragOut::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

// The result points at this object's members, so the FakePlatform must stay in place and outlive
// each copy of it.
platform::Platform FakePlatform::platform() {
  platform::Platform p;
  p.ui = &ui;
  p.window = &window;
  p.webview = &webview;
  p.shortcuts = &shortcuts;
  p.tray = &tray;
  p.app = &app;
  p.desktop = &desktop;
  p.processes = &processes;
  p.credentials = &credentials;
  p.capture = &capture;
  p.ocr = &ocr;
  p.drag = &drag;
  return p;
}

}  // namespace vantle::test
