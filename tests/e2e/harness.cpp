/*
 * Runs a desktop program under test inside a private X display and D-Bus session and gives tests
 * ways to drive and observe it. A Session starts Xvfb first, then the bus, then the optional
 * compositor, and its env() carries their addresses to the processes started later. An App
 * launches the program, connects to its control socket and exchanges one JSON line per request and
 * answer, while an EventStream reads pushed events from a second connection on its own thread.
 * Each started process is held by a Child, whose destructor ends the whole process group. Most of
 * the free functions inspect the display through short-lived X connections or command-line tools,
 * and failures in setup are thrown as exceptions.
 */
#include "e2e/harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vantle::e2e {

// JavaScript helper text. until() polls every 50 ms and returns the first truthy value, so a check
// that yields 0 or an empty string counts as not ready; on timeout the error carries the source of
// the check.
const char* const kPageBasics = R"JS(
  const $ = (q, root = document) => root.querySelector(q);
  const $$ = (q, root = document) => [...root.querySelectorAll(q)];
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (fn, ms = 20000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (Date.now() > end) throw new Error("timed out: " + fn.toString());
      await sleep(50);
    }
  };
)JS";
namespace {

// Failure is an exception, not an exit, so when a test catches it the Child and Scratch objects on
// the way are destroyed and their processes and folders go too.
[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what);
}

// Reads one byte at a time on purpose: whatever follows the newline stays in the descriptor for
// its next reader, such as the EventStream that takes over after subscribe(). The limit covers the
// whole line, not each byte, and the newline is not part of the result.
std::string read_line_fd(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) die("timed out reading a line");
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, int(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    // A poll timeout comes back here as 0; the next round then finds no time left and throws.
    if (rc <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("connection closed while reading a line (got \"" + out + "\")");
    if (c == '\n') return out;
    out += c;
  }
}

// A file that cannot be opened gives an empty string, so this can be used while building an error
// message.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

// ---- Child ----

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& log_file, int pass_fd) {
  // Everything the new process needs is built before fork(): other threads may hold locks such as
  // the allocator's at that moment, so the child should make only plain system calls until exec.
  // envs must be complete before cenv points into it, because growing the vector would move its
  // strings.
  std::vector<std::string> envs;
  for (auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string log = log_file.empty() ? "/dev/null" : log_file.string();
  // Grandchildren whose parent dies come back to us, not to init.
  static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)subreaper;
  // Taken before the fork so that the child can tell whether its parent is still the same process.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  // The child leads a new process group, which is what kill_group() signals. Parent and child both
  // call setpgid, so the group exists whichever of them runs first. The kernel ties the
  // parent-death signal to the thread that forked, so a Child created on a short-lived thread is
  // killed when that thread ends.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect no signal will come, and the changed parent pid
    // is the only sign of it.
    if (::getppid() != parent) _exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    // Appending keeps earlier output when the same log file is used for another start, and lets
    // stdout and stderr share the file without overwriting each other.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // The pipes here are created close-on-exec; clearing the flag in the child lets exactly this
    // descriptor through to the program.
    if (pass_fd >= 0) ::fcntl(pass_fd, F_SETFD, 0);
    ::sigset_t none;
    // The signal mask survives exec, so a signal blocked in the test process would otherwise stay
    // blocked in the program, SIGTERM included.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(cargv[0], cargv.data(), cenv.data());
    // Reached only when exec fails. 127 is the shell's code for a command that cannot be found,
    // and _exit skips the exit handlers and buffered output copied from the parent.
    _exit(127);
  }
  ::setpgid(pid, pid);
  pid_ = pid;
}

// The source gives up its pid, so its destructor has nothing to kill.
Child::Child(Child&& o) noexcept : pid_(o.pid_), status_(o.status_) {
  o.pid_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The process held so far is ended before the new one is taken over. The right-hand side is
    // already running by then, so the two overlap for a moment.
    kill_group();
    pid_ = o.pid_;
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  kill_group();
}

// Also reaps the process once it has ended and records its status: the exit code, or 128 plus the
// signal number, so death by SIGKILL (9) gives 137. The recorded status keeps later calls from
// waiting on a pid that is already reaped.
bool Child::running() {
  if (pid_ < 0 || status_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

// Polls every 20 ms. An empty result at the limit leaves the process running; ending it is up to
// the caller or the destructor.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return status_;
}

// Leaves pid_ at -1, so a second call, such as the destructor after stop_compositor(), does
// nothing. The leader's status stays readable through wait().
void Child::kill_group() {
  if (pid_ < 0) return;
  // The whole group: the program's web processes go with it. A short grace
  // period lets Xvfb remove its lock file and socket.
  ::kill(-pid_, SIGTERM);
  // At most 50 rounds of 10 ms, about half a second; running() reaps the leader and so ends the
  // wait early.
  for (int i = 0; i < 50 && running(); ++i) std::this_thread::sleep_for(10ms);
  ::kill(-pid_, SIGKILL);
  // No status yet means the leader outlived the grace period. SIGKILL cannot be ignored, so a
  // blocking wait is fine here.
  if (!status_) {
    int st = 0;
    if (::waitpid(pid_, &st, 0) == pid_)
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // Orphans of the group were handed to us (child subreaper): reap them too.
  for (int i = 0; i < 200; ++i) {
    int st = 0;
    pid_t r = ::waitpid(-pid_, &st, WNOHANG);
    if (r < 0) break;  // none left in the group
    // Zero means members are alive but not yet dead, so wait a little; a positive pid means one
    // was reaped and the next is tried at once. 200 rounds of 10 ms cap this at about two seconds.
    if (r == 0) std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

// Runs a command to its end and returns stdout and stderr mixed together, as both go to one file.
// The code is -1 when the limit passes, with the output written so far, and 127 when the command
// cannot be executed.
RunResult run_tool(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, std::chrono::milliseconds limit) {
  // Declared before the Child so that it is destroyed after it: the process is gone before its
  // output folder is removed.
  Scratch tmp;
  fs::path out = tmp / "out";
  Child c(argv, env, out);
  RunResult r;
  auto code = c.wait(limit);
  r.code = code ? *code : -1;
  r.out = slurp(out);
  return r;
}

// ---- Scratch ----

Scratch::Scratch() {
  // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
  // the real path.
  std::string tmpl = (fs::temp_directory_path() / "vantle-e2e-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp failed");
  path_ = tmpl;
}

Scratch::~Scratch() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// ---- Session ----

Session::Session(bool compositor, const std::string& screen, bool bus_activation) {
  // Built from nothing but PATH, so the user's own display, bus and home do not reach the servers.
  std::map<std::string, std::string> base;
  if (const char* p = std::getenv("PATH")) base["PATH"] = p;

  int xp[2];
  // Xvfb picks a free display number itself and writes it to this pipe, so sessions can run side
  // by side. The parent closes its write end right after the start; otherwise the death of Xvfb
  // would show only as a 20 s timeout instead of an immediate end of file.
  if (::pipe2(xp, O_CLOEXEC) != 0) die("pipe failed");
  xvfb_ = Child({"Xvfb", "-displayfd", std::to_string(xp[1]), "-screen", "0", screen, "-noreset",
                 "-nolisten", "tcp"},
                base, dir_ / "xvfb.log", xp[1]);
  ::close(xp[1]);
  std::string num;
  try {
    num = read_line_fd(xp[0], 20s);
  } catch (const std::exception& e) {
    ::close(xp[0]);
    die(std::string("Xvfb did not start: ") + e.what() + "\n" + slurp(dir_ / "xvfb.log"));
  }
  ::close(xp[0]);
  // The pipe delivers the bare number: "7" becomes ":7".
  display_ = ":" + num;

  int dp[2];
  if (::pipe2(dp, O_CLOEXEC) != 0) die("pipe failed");
  std::string bus_config = "--session";
  if (!bus_activation) {
    // The session bus without any service directory: nothing is started on demand.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    bus_config = "--config-file=" + (dir_ / "bus.conf").string();
  }
  // Services the bus starts on demand (a Secret Service, dconf) keep their
  // files in the session's own folder, never in the user's.
  auto bus_env = base;
  fs::create_directories(dir_ / "bus-home" / "run");
  // A runtime directory is expected to be accessible to its owner alone.
  fs::permissions(dir_ / "bus-home" / "run", fs::perms::owner_all);
  bus_env["HOME"] = (dir_ / "bus-home").string();
  bus_env["XDG_DATA_HOME"] = (dir_ / "bus-home" / ".local/share").string();
  bus_env["XDG_CONFIG_HOME"] = (dir_ / "bus-home" / ".config").string();
  bus_env["XDG_RUNTIME_DIR"] = (dir_ / "bus-home" / "run").string();
  // Without forking, the daemon stays the process that Child watches and kills. The address it
  // prints to the pipe is what env() later hands to programs.
  dbus_ = Child({"dbus-daemon", bus_config, "--nofork", "--nopidfile",
                 "--print-address=" + std::to_string(dp[1])},
                bus_env, dir_ / "dbus.log", dp[1]);
  ::close(dp[1]);
  try {
    bus_ = read_line_fd(dp[0], 20s);
  } catch (const std::exception& e) {
    ::close(dp[0]);
    die(std::string("dbus-daemon did not start: ") + e.what() + "\n" + slurp(dir_ / "dbus.log"));
  }
  ::close(dp[0]);

  // Comes last because the compositor needs display_, which is known only once Xvfb has answered.
  if (compositor) start_compositor();
}

namespace {

// The owner of a selection on the display, None when it has none.
Window selection_owner(const std::string& display, const std::string& name) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) die("cannot open " + display);
  Window owner = XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False));
  XCloseDisplay(d);
  return owner;
}

// Asks for a single 32-bit unit of any type, which is enough to prove presence. A property that
// exists but is empty counts as absent.
bool root_has_property(const std::string& display, const char* name) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) die("cannot open " + display);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 1, False,
                     AnyPropertyType, &type, &format, &n, &after, &data);
  if (data) XFree(data);
  XCloseDisplay(d);
  return type != None && n > 0;
}

// Checks once more after the deadline, so a condition that came true during the last sleep still
// counts and a zero limit still gets one look.
bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

}  // namespace

// By desktop convention the compositing manager of screen 0 owns this selection, so ownership
// tells whether one is active.
bool Session::compositing() const {
  return selection_owner(display_, "_NET_WM_CM_S0") != None;
}

void Session::start_compositor() {
  std::map<std::string, std::string> env;
  if (const char* p = std::getenv("PATH")) env["PATH"] = p;
  env["DISPLAY"] = display_;
  comp_ = Child({"xcompmgr"}, env, dir_ / "xcompmgr.log");
  // A running process is not enough: tests may rely on compositing as soon as this returns, so
  // wait for the selection to be taken.
  if (!wait_until([&] { return compositing(); }, 30s))
    die("xcompmgr did not start: " + slurp(dir_ / "xcompmgr.log"));
}

void Session::stop_compositor() {
  comp_.kill_group();
  // The server drops the selection when it notices the closed connection, which can be slightly
  // after the process has ended.
  if (!wait_until([&] { return !compositing(); }, 30s)) die("the compositor did not go away");
}

void Session::start_window_manager() {
  std::map<std::string, std::string> env;
  if (const char* p = std::getenv("PATH")) env["PATH"] = p;
  env["DISPLAY"] = display_;
  // Its own home: the user's openbox settings play no part.
  fs::create_directories(dir_ / "wm-home");
  env["HOME"] = (dir_ / "wm-home").string();
  env["XDG_CONFIG_HOME"] = (dir_ / "wm-home" / ".config").string();
  wm_ = Child({"openbox", "--sm-disable"}, env, dir_ / "openbox.log");
  // A window manager sets this root property to announce itself, so it serves as the sign of
  // readiness.
  if (!wait_until([&] { return root_has_property(display_, "_NET_SUPPORTING_WM_CHECK"); }, 30s))
    die("openbox did not start: " + slurp(dir_ / "openbox.log"));
}

unsigned long Session::focused_window() const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) die("cannot open " + display_);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  XCloseDisplay(d);
  // X reports "no focus" as None (0) and "focus follows the pointer" as PointerRoot (1); neither
  // is a window, and both give 0 here.
  return focus > PointerRoot ? focus : 0;
}

// True when the window itself or something inside it has the focus. Toolkits may focus an inner
// child, so the search starts at the focused window and climbs through its parents.
bool Session::focus_in(unsigned long window) const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) die("cannot open " + display_);
  Window w = None;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  bool in = false;
  while (w > PointerRoot && !in) {
    in = w == window;
    Window root = None, parent = None, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) break;
    // Only the parent is of interest, but Xlib allocates the list of children as well and the
    // caller must free it.
    if (kids) XFree(kids);
    // Stops below the root by turning it into None, which ends the loop.
    w = parent == root ? None : parent;
  }
  XCloseDisplay(d);
  return in;
}

// A fresh environment, not a copy of the test's own. With an empty home, HOME and the XDG folders
// are left out. The "run" folder is only named here; App and start_keyring() create it.
std::map<std::string, std::string> Session::env(const fs::path& home) const {
  std::map<std::string, std::string> e;
  if (const char* p = std::getenv("PATH")) e["PATH"] = p;
  e["DISPLAY"] = display_;
  e["DBUS_SESSION_BUS_ADDRESS"] = bus_;
  if (!home.empty()) {
    e["HOME"] = home.string();
    e["XDG_CONFIG_HOME"] = (home / ".config").string();
    e["XDG_DATA_HOME"] = (home / ".local/share").string();
    e["XDG_CACHE_HOME"] = (home / ".cache").string();
    e["XDG_RUNTIME_DIR"] = (home / "run").string();
  }
  e["LANG"] = "C.UTF-8";
  e["NO_AT_BRIDGE"] = "1";  // no accessibility bus to wait for
  return e;
}

// Tools see the session's display and bus but get no HOME.
RunResult Session::tool(const std::vector<std::string>& argv,
                        std::chrono::milliseconds limit) const {
  return run_tool(argv, env({}), limit);
}

void Session::move_pointer(int x, int y) const {
  auto r = tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
  if (r.code != 0) die("xdotool mousemove failed: " + r.out);
}

// Really moves the pointer. The result is the root's direct child at that spot, so under a window
// manager that reparents it is the frame and not the program's own window, and it is 0 over the
// bare desktop.
unsigned long Session::window_under_pointer(int x, int y) const {
  move_pointer(x, y);
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) die("cannot open " + display_);
  Window root_ret = 0, child = 0;
  int rx, ry, wx, wy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(d);
  return child;
}

// ---- EventStream ----

EventStream::EventStream(int fd) : fd_(fd) {
  thread_ = std::thread([this] { reader(); });
}

// The order matters: shutdown makes the blocked read return, join waits for the reader to leave,
// and only then is the descriptor closed. Closing earlier could let its number be reused while the
// thread still reads from it.
EventStream::~EventStream() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

void EventStream::reader() {
  // Holds the unfinished line between reads, since one chunk may carry several events or only part
  // of one.
  std::string buf;
  char chunk[4096];
  while (true) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buf.append(chunk, std::size_t(n));
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      json ev = json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      std::lock_guard lk(mu_);
      events_.push_back(std::move(ev));
    }
  }
}

// Returns the payload of the first matching event and discards it together with all events before
// it. With A, B, C queued, waiting for B leaves only C, so events must be asked for in order of
// arrival. pred runs with mu_ held, which keeps reader() from adding events meanwhile.
std::optional<json> EventStream::wait_for(const std::string& name, std::chrono::milliseconds limit,
                                          std::function<bool(const json&)> pred) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      std::lock_guard lk(mu_);
      for (std::size_t i = 0; i < events_.size(); ++i) {
        const json& e = events_[i];
        if (e.value("event", "") == name && (!pred || pred(e["payload"]))) {
          // Copied before the erase, because e refers into events_.
          json payload = e["payload"];
          events_.erase(events_.begin(), events_.begin() + std::ptrdiff_t(i) + 1);
          return payload;
        }
      }
    }
    // Tested after the scan, so even a zero limit looks through the queue once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// Looks without consuming. Events already dropped by wait_for() or clear() do not show up.
std::vector<json> EventStream::seen(const std::string& name) {
  std::lock_guard lk(mu_);
  std::vector<json> out;
  for (auto& e : events_)
    if (e.value("event", "") == name) out.push_back(e["payload"]);
  return out;
}

// Forgets what has arrived so far, so that the next wait_for() can match only later events.
void EventStream::clear() {
  std::lock_guard lk(mu_);
  events_.clear();
}

// ---- App ----

App::App(const Session& s, const fs::path& program, std::map<std::string, std::string> extra_env,
         const fs::path& data_dir)
    : s_(s), program_(program), extra_(std::move(extra_env)) {
  // A folder passed in by the caller survives this App, so another start can find its data again;
  // the default one is removed with scratch_.
  data_ = data_dir.empty() ? scratch_ / "data" : data_dir;
  home_ = scratch_ / "home";
  sock_ = scratch_ / "control.sock";
  err_log_ = scratch_ / "stderr.log";
  fs::create_directories(home_ / "run");
  fs::permissions(home_ / "run", fs::perms::owner_all);
}

App::~App() {
  // Only the connection is closed here; the destructor of proc_ ends the program.
  if (fd_ >= 0) ::close(fd_);
}

std::map<std::string, std::string> App::env() const {
  auto e = s_.env(home_);
  e["VANTLE_DATA_DIR"] = data_.string();
  e["VANTLE_CONTROL_SOCKET"] = sock_.string();
  // GTK and WebKit keep caches for the process's life: no leak report at exit.
  e["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0";
  e["UBSAN_OPTIONS"] = "print_stacktrace=1";
  // Applied last, so a test can override any of the values above.
  for (auto& [k, v] : extra_) e[k] = v;
  return e;
}

// The program counts as started once its control socket accepts a connection, which is then kept
// in fd_ for raw() and the other calls.
void App::start(std::chrono::milliseconds limit) {
  proc_ = Child({program_.string()}, env(), err_log_);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Checked each round so that a crash is reported at once with its stderr, not only when the
    // limit runs out.
    if (!proc_.running()) die("the program ended during start-up:\n" + stderr_text());
    int fd = -1;
    // connect_socket() throws as long as nobody listens, which is normal this early.
    try {
      fd = connect_socket();
    } catch (...) {
    }
    if (fd >= 0) {
      fd_ = fd;
      return;
    }
    if (std::chrono::steady_clock::now() > deadline)
      die("the control socket did not appear:\n" + stderr_text());
    std::this_thread::sleep_for(50ms);
  }
}

// Waits for the old connection to end, then for a new socket file, then connects. The program must
// replace itself within the same process, since proc_ has to stay running throughout. Call it
// before the new socket is bound: the file seen on entry is taken to be the old one.
void App::await_restart(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The new start binds a new socket file; until then a connection may land
  // on the old one as it goes away.
  struct stat before {};
  ::stat(sock_.c_str(), &before);
  // The old process's descriptors close when it executes the new start.
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) die("the program did not restart:\n" + stderr_text());
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char c;
    ssize_t n = ::read(fd_, &c, 1);
    // Bytes still arriving are thrown away one by one. End of file or a real error means the old
    // side is gone; an interrupted read is just repeated.
    if (n <= 0 && !(n < 0 && errno == EINTR)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  while (true) {
    if (!proc_.running()) die("the program ended during its restart:\n" + stderr_text());
    struct stat now {};
    bool gone = ::stat(sock_.c_str(), &now) != 0;
    // Inode numbers come back quickly: the change time tells the files apart.
    bool same = now.st_ino == before.st_ino && now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
    // No file means the old one was removed and the new one is not bound yet; the same file means
    // the old one is still in place. Connecting makes sense in neither case.
    if (gone || same) {
      if (std::chrono::steady_clock::now() > deadline)
        die("the control socket did not come back:\n" + stderr_text());
      std::this_thread::sleep_for(50ms);
      continue;
    }
    // Binding creates the file before the program listens on it, so a first attempt can still be
    // refused and is repeated.
    int fd = -1;
    try {
      fd = connect_socket();
    } catch (...) {
    }
    if (fd >= 0) {
      fd_ = fd;
      return;
    }
    if (std::chrono::steady_clock::now() > deadline)
      die("the control socket did not come back:\n" + stderr_text());
    std::this_thread::sleep_for(50ms);
  }
}

// Opens a new connection on each call; the caller owns the descriptor.
int App::connect_socket() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure starts zeroed and the last byte is left alone, so the path stays terminated. The
  // socket path has to fit into sun_path.
  std::strncpy(addr.sun_path, sock_.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    die("connect failed");
  }
  return fd;
}

// Strict turns: one line out, one line back. dump() escapes newlines inside strings, so a request
// cannot break into two lines. MSG_NOSIGNAL turns a closed connection into an error instead of a
// SIGPIPE that would kill the test process.
json App::raw(const json& request) {
  if (fd_ < 0) die("the program is not started");
  std::string line = request.dump() + "\n";
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
    die("send failed");
  std::string answer = read_line_fd(fd_, 120s);
  json j = json::parse(answer, nullptr, false);
  if (j.is_discarded()) die("not JSON: " + answer);
  return j;
}

// Leaves the answer unread. Fetch it with read_answer() before the next call(), or that call will
// take this answer for its own.
void App::send_only(const json& request) {
  std::string line = request.dump() + "\n";
  ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
}

// Uses a connection of its own, so it can be called while an answer is still due on the main one,
// between send_only() and read_answer().
json App::call_aside(const std::string& cmd, const json& args) {
  int fd = connect_socket();
  std::string line = json{{"cmd", cmd}, {"args", args}}.dump() + "\n";
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string answer;
  try {
    answer = read_line_fd(fd, 30s);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  json j = json::parse(answer, nullptr, false);
  if (j.is_discarded()) die("not JSON: " + answer);
  return j;
}

json App::read_answer(std::chrono::milliseconds limit) {
  std::string answer = read_line_fd(fd_, limit);
  json j = json::parse(answer, nullptr, false);
  if (j.is_discarded()) die("not JSON: " + answer);
  return j;
}

// Takes the entry for set_hit_rect in the page probe as the sign that the page is up. Running out
// of time gives false, not an exception.
bool App::wait_page(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe("page")["firstCommandNs"].contains("set_hit_rect")) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Asks for the menu from its root (0), at full depth (-1), with all properties (an empty list).
// The "--" keeps gdbus from reading -1 as an option. A failed call gives an empty string.
std::string tray_layout(const Session& s, const std::string& bus_name,
                        const std::string& indicator) {
  auto r = s.tool({"gdbus", "call", "--session", "--dest", bus_name, "--object-path",
                   "/org/ayatana/NotificationItem/" + indicator + "/Menu", "--method",
                   "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  return r.code == 0 ? r.out : std::string();
}

// Finds the id in the printed menu text: an item starts with "<(" and its id, and its label
// follows. For "<(5, {'label': <'Quit'>}" the search goes back from the label to "<(" and reads 5.
// The quotes are part of the search, so "Quit" does not match "Quit all"; with equal labels the
// first one wins.
std::optional<int> tray_item_id(const Session& s, const std::string& label,
                                const std::string& bus_name, const std::string& indicator) {
  std::string layout = tray_layout(s, bus_name, indicator);
  auto at = layout.find("'label': <'" + label + "'>");
  if (at == std::string::npos) return std::nullopt;
  auto open = layout.rfind("<(", at);
  if (open == std::string::npos) return std::nullopt;
  return std::stoi(layout.substr(open + 2));
}

json App::call(const std::string& cmd, const json& args) {
  return raw(json{{"cmd", cmd}, {"args", args}});
}

// The same exchange as raw(), but the answer keeps its keys in the order the program wrote them,
// where plain json would sort them. keys_of() can then list that order.
nlohmann::ordered_json App::call_ordered(const std::string& cmd, const json& args) {
  if (fd_ < 0) die("the program is not started");
  std::string line = json{{"cmd", cmd}, {"args", args}}.dump() + "\n";
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
    die("send failed");
  std::string answer = read_line_fd(fd_, 120s);
  auto j = nlohmann::ordered_json::parse(answer, nullptr, false);
  if (j.is_discarded()) die("not JSON: " + answer);
  return j;
}

// The daemon lives as long as the returned Child, so the caller must hold on to it.
Child start_keyring(const Session& s, const fs::path& home) {
  auto env = s.env(home);
  env.erase("DISPLAY");  // with a display it waits on a prompt nobody sees
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  // The daemon reads the unlock password from standard input, which Child connects to /dev/null;
  // the shell pipe supplies it instead. Shell and daemon share the process group, so both end
  // together.
  Child daemon({"sh", "-c",
                "printf pw | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
               env, home / "keyring.log");
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = s.tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                     "--object-path", "/org/freedesktop/DBus", "--method",
                     "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"});
    if (r.out.find("true") != std::string::npos) return daemon;
    // An early end leaves the loop at once and reaches the same error, with the log, as a timeout.
    if (!daemon.running()) break;
    std::this_thread::sleep_for(100ms);
  }
  die("gnome-keyring-daemon did not start: " + slurp(home / "keyring.log"));
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

std::unique_ptr<EventStream> App::subscribe() {
  int fd = connect_socket();
  std::string line = "{\"subscribe\":true}\n";
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  // Events may follow right behind the acknowledgement. read_line_fd() stops at its newline, so
  // they are left for the EventStream.
  std::string ack = read_line_fd(fd, 30s);
  if (ack != "{\"ok\":null}") die("unexpected subscribe answer: " + ack);
  return std::make_unique<EventStream>(fd);
}

// The first visible window whose recorded process id is the program's, or 0 when there is none.
unsigned long App::window_id() {
  auto r = s_.tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(proc_.pid())});
  if (r.code != 0) return 0;
  std::istringstream in(r.out);
  unsigned long id = 0;
  in >> id;
  return id;
}

// The corner of the program's own window in screen coordinates. Empty when no window is visible or
// xwininfo does not report both values.
std::optional<std::pair<int, int>> App::window_position() {
  unsigned long id = window_id();
  if (!id) return std::nullopt;
  auto r = s_.tool({"xwininfo", "-id", std::to_string(id)});
  auto x = xwininfo_field(r.out, "Absolute upper-left X");
  auto y = xwininfo_field(r.out, "Absolute upper-left Y");
  if (!x || !y) return std::nullopt;
  return std::make_pair(*x, *y);
}

std::string App::stderr_text() const {
  return slurp(err_log_);
}

// Plays another program that already holds a key. The grab belongs to the X connection, so the
// display stays open in dpy_ until the destructor.
ForeignKeyGrab::ForeignKeyGrab(const Session& s, const std::string& keysym, bool alt) {
  Display* d = XOpenDisplay(s.display().c_str());
  if (!d) die("cannot open " + s.display());
  KeyCode kc = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
  XGrabKey(d, kc, alt ? Mod1Mask : 0, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  // Makes sure the server has processed the grab before the test goes on; otherwise it could still
  // sit in Xlib's buffer.
  XSync(d, False);
  dpy_ = d;
}

ForeignKeyGrab::~ForeignKeyGrab() {
  // Closing the connection is what releases the grab.
  if (dpy_) XCloseDisplay(static_cast<Display*>(dpy_));
}

PlainWindow::PlainWindow(const Session& s, int x, int y, int w, int h) {
  Display* d = XOpenDisplay(s.display().c_str());
  if (!d) die("cannot open " + s.display());
  dpy_ = d;
  Window win =
      XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, 0, 0xd0d0d0);
  win_ = win;
  XStoreName(d, win, "plain");
  // Tells the window manager that this window wants the keyboard focus.
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, win, &hints);
  // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, so this must
  // not become an int.
  long pid = ::getpid();
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  // Selected before mapping: without StructureNotifyMask in place the MapNotify awaited below
  // would never arrive.
  XSelectInput(d, win, KeyPressMask | StructureNotifyMask | ExposureMask);
  XMapWindow(d, win);
  // Takes only structure events out of the queue; key presses and exposures stay there for pump().
  XEvent ev;
  do XWindowEvent(d, win, StructureNotifyMask, &ev);
  while (ev.type != MapNotify);
  if (::pipe2(stop_, O_CLOEXEC) != 0) die("pipe failed");
  // Started last, because from here on pump() uses the connection alone; the destructor touches it
  // again only after the join.
  thread_ = std::thread([this] { pump(); });
}

PlainWindow::~PlainWindow() {
  // One byte wakes the poll in pump(). The thread must be gone before the pipe and the display it
  // uses are closed.
  if (::write(stop_[1], "x", 1) < 0) {
  }
  thread_.join();
  ::close(stop_[0]);
  ::close(stop_[1]);
  XCloseDisplay(static_cast<Display*>(dpy_));
}

// Returns a copy taken under the lock, since pump() appends from its own thread.
std::string PlainWindow::typed() {
  std::lock_guard lk(mu_);
  return typed_;
}

void PlainWindow::pump() {
  auto* d = static_cast<Display*>(dpy_);
  while (true) {
    // Drain Xlib's own queue before polling: events it has already read from the socket would not
    // make the descriptor readable again.
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != KeyPress) continue;
      char buf[16];
      KeySym sym;
      int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
      std::lock_guard lk(mu_);
      // Keys such as Shift produce no text, so n may be 0 and nothing is added.
      typed_.append(buf, std::size_t(std::max(n, 0)));
    }
    pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
  }
}

std::optional<ShapeBox> bounding_shape(const Session& s, unsigned long window) {
  Display* d = XOpenDisplay(s.display().c_str());
  if (!d) die("cannot open " + s.display());
  Bool bounding = False, clip = False;
  int x = 0, y = 0, cx, cy;
  unsigned w = 0, h = 0, cw, ch;
  int ok =
      XShapeQueryExtents(d, Window(window), &bounding, &x, &y, &w, &h, &clip, &cx, &cy, &cw, &ch);
  XCloseDisplay(d);
  // A window without a bounding shape gives an empty result, not its plain rectangle. Otherwise
  // the box is the extent of the shape, relative to the window's origin.
  if (!ok || !bounding) return std::nullopt;
  return ShapeBox{x, y, int(w), int(h)};
}

// Sets the colour twice over: as the root's background for an uncomposited screen, and as a pixmap
// for compositors that paint the desktop themselves.
void set_root_color(const Session& s, unsigned rgb) {
  Display* d = XOpenDisplay(s.display().c_str());
  if (!d) die("cannot open " + s.display());
  Window root = DefaultRootWindow(d);
  XSetWindowBackground(d, root, rgb);  // 24-bit TrueColor: the pixel is the colour
  // A new background shows only once the area is cleared.
  XClearWindow(d, root);
  // The pixmap id compositors read for the desktop background.
  Pixmap pm = XCreatePixmap(d, root, 1, 1, unsigned(DefaultDepth(d, DefaultScreen(d))));
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, pm, gc, 0, 0, 1, 1);
  XFreeGC(d, gc);
  // Both property names are in use for the same purpose, so the pixmap is published under each.
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    Atom a = XInternAtom(d, name, False);
    XChangeProperty(d, root, a, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pm), 1);
  }
  XSetCloseDownMode(d, RetainPermanent);  // the pixmap outlives this connection
  XCloseDisplay(d);
}

// Returns tightly packed RGB rows, top to bottom, or an empty Image when the server gives none.
// The rectangle must lie on the screen, or the request fails with an X error.
Image grab_screen(const Session& s, int x, int y, int w, int h) {
  Image img;
  Display* d = XOpenDisplay(s.display().c_str());
  if (!d) die("cannot open " + s.display());
  XImage* xi =
      XGetImage(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (xi) {
    img.w = w;
    img.h = h;
    img.rgb.resize(std::size_t(w) * std::size_t(h) * 3);
    auto* out = img.rgb.data();
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        // Red sits in the top byte: 0x336699 is written as 0x33, 0x66, 0x99.
        unsigned long px = XGetPixel(xi, i, j);  // 24-bit TrueColor
        *out++ = static_cast<unsigned char>((px >> 16) & 0xff);
        *out++ = static_cast<unsigned char>((px >> 8) & 0xff);
        *out++ = static_cast<unsigned char>(px & 0xff);
      }
    XDestroyImage(xi);
  }
  XCloseDisplay(d);
  return img;
}

bool write_png(const Image& img, const fs::path& file) {
  if (img.empty()) return false;
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, so any failure in the calls below ends
  // in this one clean-up. The null checks come first because png_jmpbuf needs a valid png.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(img.w), png_uint_32(img.h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows have no padding: at width 10, row 2 starts at byte 2 * 10 * 3 = 60.
  for (int j = 0; j < img.h; ++j)
    png_write_row(png, img.rgb.data() + std::size_t(j) * std::size_t(img.w) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only now, so a failed close counts as a failed write.
  return std::fclose(f) == 0;
}

// Lets ImageMagick crop a single pixel and print it as text. From "0,0: (51,102,153)" it returns
// 51, 102, 153. The crop makes the coordinate 0,0 whatever x and y were.
std::optional<std::array<int, 3>> png_pixel(const fs::path& png, int x, int y) {
  auto r = run_tool({"convert", png.string(), "-crop",
                     "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"},
                    {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}});
  // The leading newline skips the header line that comes before the pixel.
  auto at = r.out.find("\n0,0:");
  if (at == std::string::npos) return std::nullopt;
  auto open = r.out.find('(', at);
  if (open == std::string::npos) return std::nullopt;
  std::array<int, 3> px{};
  // The pattern leaves out the closing bracket, so a fourth alpha value does no harm.
  if (std::sscanf(r.out.c_str() + open, "(%d,%d,%d", &px[0], &px[1], &px[2]) != 3)
    return std::nullopt;
  return px;
}

// Reads the number after the first "name:" in the text. stoi skips the blanks, so "Absolute
// upper-left X:  100" gives 100. A missing name gives an empty result, while a value that is not a
// number makes stoi throw.
std::optional<int> xwininfo_field(const std::string& out, const std::string& name) {
  auto at = out.find(name + ":");
  if (at == std::string::npos) return std::nullopt;
  return std::stoi(out.substr(at + name.size() + 1));
}

}  // namespace vantle::e2e
