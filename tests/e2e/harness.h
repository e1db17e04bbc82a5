#pragma once
// End-to-end harness: a private X display (Xvfb), an optional compositor, a
// private D-Bus session, and the program under test driven through its
// control socket. Every process started here is killed when its owner goes
// away, also when a test fails or the test process dies.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantle::e2e {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process in its own process group; killed (group) on destruction.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const fs::path& log_file = {}, int pass_fd = -1);
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  ~Child();
  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the exit; nullopt on timeout. The code is 128+signal for a signal.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void kill_group();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct RunResult {
  int code = -1;
  std::string out;
};
// Runs a helper (xdotool, import, ...) to the end with the given environment.
RunResult run_tool(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env,
                   std::chrono::milliseconds limit = 20s);

// Temp folder removed with everything in it.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& n) const { return path_ / n; }

 private:
  fs::path path_;
};

// Xvfb on a free display (1920x1080x24, -noreset), a D-Bus session, and
// optionally xcompmgr for real transparency. With `bus_activation` off the
// bus starts no service on demand (no Secret Service appears by itself).
class Session {
 public:
  explicit Session(bool compositor = false, const std::string& screen = "1920x1080x24",
                   bool bus_activation = true);
  const std::string& display() const { return display_; }
  const std::string& bus() const { return bus_; }
  // DISPLAY and DBUS_SESSION_BUS_ADDRESS, HOME and XDG folders in `home`.
  std::map<std::string, std::string> env(const fs::path& home) const;
  RunResult tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 20s) const;
  void move_pointer(int x, int y) const;
  // The top-level window that takes the pointer at (x, y) (input shapes count); 0 for none.
  unsigned long window_under_pointer(int x, int y) const;
  // xcompmgr, waited for until it owns the compositing-manager selection;
  // stopping waits until the selection has no owner.
  void start_compositor();
  void stop_compositor();
  bool compositing() const;
  // openbox, waited for until it announces itself on the root window.
  void start_window_manager();
  bool window_manager() const { return wm_.pid() > 0; }
  // The window holding the keyboard focus; 0 for none or the pointer's.
  unsigned long focused_window() const;
  // The focus is on this window or inside it (toolkits may focus a child).
  bool focus_in(unsigned long window) const;

 private:
  Scratch dir_;
  Child xvfb_, dbus_, comp_, wm_;
  std::string display_, bus_;
};

// Events streamed from the program.
class EventStream {
 public:
  explicit EventStream(int fd);
  ~EventStream();
  // Waits for an event with this name whose payload passes `pred`; consumes
  // it and everything before it.
  std::optional<json> wait_for(const std::string& name, std::chrono::milliseconds limit,
                               std::function<bool(const json&)> pred = nullptr);
  // Every event of this name received so far (not consumed).
  std::vector<json> seen(const std::string& name);
  void clear();

 private:
  void reader();
  int fd_;
  std::thread thread_;
  std::mutex mu_;
  std::deque<json> events_;
  bool stop_ = false;
};

// The program under test with its own data folder and control socket.
class App {
 public:
  App(const Session& s, const fs::path& program, std::map<std::string, std::string> extra_env = {},
      const fs::path& data_dir = {});
  ~App();
  // Starts the program and waits until its control socket answers.
  void start(std::chrono::milliseconds limit = 60s);
  // After a command that restarts the program in place: waits until the old
  // connection closes and the new start's control socket answers.
  void await_restart(std::chrono::milliseconds limit = 60s);
  const fs::path& data_dir() const { return data_; }
  const fs::path& home() const { return home_; }
  Child& process() { return proc_; }
  std::map<std::string, std::string> env() const;

  // One command: {"ok": …} or {"err": …} as sent.
  json call(const std::string& cmd, const json& args = json::object());
  // The same with the answer's keys in the order they came.
  nlohmann::ordered_json call_ordered(const std::string& cmd, const json& args = json::object());
  json raw(const json& request);
  void send_only(const json& request);  // for requests that end the program, or answer later
  json read_answer(std::chrono::milliseconds limit = 120s);  // the answer of a send_only
  // One command on a connection of its own (while the main one waits on another answer).
  json call_aside(const std::string& cmd, const json& args = json::object());
  json probe(const std::string& what) { return raw(json{{"probe", what}})["ok"]; }
  // Waits until the page has called set_hit_rect at least once.
  bool wait_page(std::chrono::milliseconds limit = 60s);
  std::unique_ptr<EventStream> subscribe();
  // The X window of the bar; 0 when not found.
  unsigned long window_id();
  // Window position on the screen (xwininfo absolute upper-left).
  std::optional<std::pair<int, int>> window_position();
  std::string stderr_text() const;

 private:
  int connect_socket();
  const Session& s_;
  fs::path program_;
  std::map<std::string, std::string> extra_;
  Scratch scratch_;
  fs::path data_, home_, sock_, err_log_;
  Child proc_;
  int fd_ = -1;
};

// An unlocked gnome-keyring (secrets only) on the session's bus, its files
// under `home`; it runs while the returned child lives. Waits until the
// Secret Service name is owned.
Child start_keyring(const Session& s, const fs::path& home);

// What a page script may start with: $ and $$ (query selectors), sleep(ms),
// and until(fn, ms), which waits for fn() to give a true value and answers it.
extern const char* const kPageBasics;

// The keys of an object in their order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object);

// The dbusmenu id of the tray item with this label (the program's menu as
// exported on the session bus), nullopt when absent.
std::optional<int> tray_item_id(const Session& s, const std::string& label,
                                const std::string& bus_name = "app.vantle.desktop",
                                const std::string& indicator = "vantle");
std::string tray_layout(const Session& s, const std::string& bus_name = "app.vantle.desktop",
                        const std::string& indicator = "vantle");

// Another X client holding a key grab on the root window (as another program
// that owns a shortcut would); released on destruction.
class ForeignKeyGrab {
 public:
  ForeignKeyGrab(const Session& s, const std::string& keysym, bool alt);
  ~ForeignKeyGrab();

 private:
  void* dpy_ = nullptr;
};

// A plain window of another program, as a user's editor: it takes the
// keyboard focus when given and keeps the text typed into it.
class PlainWindow {
 public:
  PlainWindow(const Session& s, int x, int y, int w, int h);
  ~PlainWindow();
  unsigned long id() const { return win_; }
  std::string typed();

 private:
  void pump();
  void* dpy_ = nullptr;
  unsigned long win_ = 0;
  int stop_[2] = {-1, -1};
  std::mutex mu_;
  std::string typed_;
  std::thread thread_;
};

// The extents of a window's bounding shape (window coordinates); nullopt
// while the window is not shaped (all of it is drawn) or is gone.
struct ShapeBox {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ShapeBox&) const = default;
};
std::optional<ShapeBox> bounding_shape(const Session& s, unsigned long window);

// Paints the root window one colour (0xRRGGBB) so transparency shows.
void set_root_color(const Session& s, unsigned rgb);

// Pixels of the screen, 8-bit RGB, row after row.
struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const {
    const unsigned char* p = &rgb[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3];
    return {p[0], p[1], p[2]};
  }
  bool empty() const { return w == 0 || h == 0; }
};
// The screen's rectangle as the X server shows it (with a compositor: what it
// composited). Empty when the rectangle is off the screen.
Image grab_screen(const Session& s, int x, int y, int w, int h);
bool write_png(const Image& img, const fs::path& file);

// One pixel of a PNG as {r, g, b} (ImageMagick).
std::optional<std::array<int, 3>> png_pixel(const fs::path& png, int x, int y);

// Parses "name: value" of xwininfo output.
std::optional<int> xwininfo_field(const std::string& out, const std::string& name);

}  // namespace vantle::e2e
