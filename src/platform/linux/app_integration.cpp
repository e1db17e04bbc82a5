#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/linux/backend.h"
#include "util/atomic_write.h"

namespace vantle::shell {
namespace {

namespace fs = std::filesystem;

fs::path autostart_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/") / ".config";
  }
  return base / "autostart" / "vantle.desktop";
}

// Desktop-entry Exec quoting: the path as one quoted argument, then the
// string-value escape of the backslashes, and % doubled.
std::string exec_value(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else if (c == '\n' || c == '\r')
      out += ' ';
    else
      out += c;
  }
  return out;
}

// Every process whose parent is this one (the web engine's processes, helpers).
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read: plain reads, no stream exceptions.
    int fd = ::open((e.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) continue;
    std::string stat(buf, static_cast<std::size_t>(n));
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == self) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

void reap_when_done(pid_t pid) {
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// A new image does not know the old one's children: nobody would ever reap
// them. The web engine's processes (in this session) end before the exec;
// programs started for the user run in sessions of their own and stay.
void end_engine_children() {
  const pid_t session = ::getsid(0);
  auto children = own_children();
  std::erase_if(children, [session](pid_t pid) { return ::getsid(pid) != session; });
  for (pid_t pid : children) ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!children.empty() && std::chrono::steady_clock::now() < until) {
    std::erase_if(children, [](pid_t pid) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      return r == pid || (r < 0 && errno == ECHILD);
    });
    if (!children.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : children) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

void GtkAppIntegration::on_second_instance(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  second_ = std::move(cb);
}

void GtkAppIntegration::second_instance_signalled() {
  std::function<void()> cb;
  {
    std::lock_guard lk(mu_);
    cb = second_;
  }
  if (cb) cb();
}

Status GtkAppIntegration::set_autostart(bool enabled) {
  fs::path file = autostart_file();
  std::error_code ec;
  if (!enabled) {
    fs::remove(file, ec);
    if (ec) return fail(file.string() + ": " + ec.message());
    return {};
  }
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("/proc/self/exe: " + ec.message());
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(file.parent_path().string() + ": " + ec.message());
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vantle\n"
      "Exec=" +
      exec_value(exe.string()) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return atomic_write(file, text);
}

Result<bool> GtkAppIntegration::autostart_enabled() {
  fs::path file = autostart_file();
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line))
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  return true;
}

Result<std::optional<std::string>> GtkAppIntegration::pick(
    GtkFileChooserAction action, const std::string& title,
    const std::vector<std::string>& patterns) {
  using Out = Result<std::optional<std::string>>;
  auto run = [this, action, title, patterns]() -> Out {
    GtkFileChooserNative* dlg =
        gtk_file_chooser_native_new(title.c_str(), parent_, action, nullptr, nullptr);
    if (!patterns.empty()) {
      GtkFileFilter* f = gtk_file_filter_new();
      for (auto& p : patterns) gtk_file_filter_add_pattern(f, p.c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dlg), f);
    }
    gint res = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg));
    Out out = std::optional<std::string>{};
    if (res == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
        out = std::optional<std::string>(name);
        g_free(name);
      }
    }
    g_object_unref(dlg);
    return out;
  };
  if (ui_.on_ui_thread()) return run();
  // A dialog waits on the user for as long as it takes.
  auto done = std::make_shared<Handoff<Out>>();
  ui_.post([done, run] { done->set(run()); });
  return done->wait();
}

Result<std::optional<std::string>> GtkAppIntegration::pick_folder(const std::string& title) {
  return pick(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {});
}

Result<std::optional<std::string>> GtkAppIntegration::pick_file(
    const std::string& title, const std::vector<std::string>& patterns) {
  return pick(GTK_FILE_CHOOSER_ACTION_OPEN, title, patterns);
}

GtkAppIntegration::GtkAppIntegration(GtkUiLoop& ui) : ui_(ui) {
  // Children at start come from the image before an in-place restart (the
  // user's programs it started): reap them when they end.
  for (pid_t pid : own_children()) reap_when_done(pid);
}

void GtkAppIntegration::restart() {
  // A short grace period lets the command's own answer reach the page first.
  ui_.post([this] {
    g_timeout_add(
        500,
        +[](gpointer self) -> gboolean {
          static_cast<GtkAppIntegration*>(self)->reexec();
          return G_SOURCE_REMOVE;
        },
        this);
  });
}

void GtkAppIntegration::reexec() {
  std::fflush(nullptr);
  // Give up the single-instance name now, so the new start does not find it
  // taken. (Closing the shared bus connection instead would end the process.)
  if (GApplication* app = g_application_get_default()) {
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (bus && id) {
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
  }
  end_engine_children();
  // Nothing of this process's descriptors is meant for the new start.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  std::vector<std::string> args = argv_.empty() ? std::vector<std::string>{"Vantle"} : argv_;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  ::execv("/proc/self/exe", raw.data());
  std::fprintf(stderr, "restart: execv failed\n");
  _exit(1);
}

void GtkAppIntegration::quit(int code) {
  std::fflush(nullptr);
  // No destructors: background threads may still be running.
  _exit(code);
}

}  // namespace vantle::shell
