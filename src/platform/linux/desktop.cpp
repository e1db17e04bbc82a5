/*
 * Carries out desktop requests on X11: pointer and key state, window focus, paste keys, the
 * clipboard, opening and trashing files, and the interface language. Pointer polling, paste keys
 * and window checks use a connection of their own, guarded by mu_, so they work from other
 * threads. Focus requests go through ui_.call to GDK's connection and run inside its error trap.
 * The WindowRef from foreground_window can later be given to window_alive and activate_window.
 * Clipboard calls are forwarded to ClipboardService, and file operations go through GIO.
 */
#include <fmt/format.h>
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/linux/backend.h"
#include "platform/linux/x11.h"

namespace vantle::shell {
namespace {

using platform::Point;
using platform::WindowRef;

Display* as_dpy(void* p) {
  return static_cast<Display*>(p);
}

// One property of a window as a 32-bit value list; empty when unreadable.
std::vector<unsigned long> card_property(Display* dpy, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(dpy, name, False);
  Atom actual = None;
  int fmt = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // Reads at most 16 values and ignores the rest. A property of another type than the one asked
  // for yields no values.
  if (XGetWindowProperty(dpy, w, prop, 0, 16, False, type, &actual, &fmt, &n, &after, &data) ==
          Success &&
      data) {
    // Xlib hands over format 32 data as an array of long, which is 8 bytes per value on 64-bit
    // Linux, so reading it as 32-bit integers would give wrong values.
    if (fmt == 32)
      for (unsigned long i = 0; i < n; ++i)
        out.push_back(reinterpret_cast<unsigned long*>(data)[i]);
    XFree(data);
  }
  return out;
}

// Takes ownership of the error and frees it; the caller must not use it afterwards.
std::string gerror_text(GError* e) {
  std::string t = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return t;
}

bool has_scheme(const std::string& s) {
  auto colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = s[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return false;
  }
  return true;
}

Result<std::string> to_uri(const std::string& path_or_uri) {
  if (has_scheme(path_or_uri)) return path_or_uri;
  GError* err = nullptr;
  GFile* f = g_file_new_for_path(path_or_uri.c_str());
  gchar* uri = g_file_get_uri(f);
  g_object_unref(f);
  if (!uri) return fail(gerror_text(err));
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace

X11Desktop::X11Desktop(GtkUiLoop& ui) : ui_(ui) {
  // Our own connection: the hover and drag threads poll the pointer without the UI thread.
  dpy_ = XOpenDisplay(nullptr);
  auto clip = ClipboardService::open();
  // A clipboard that fails to open does not stop construction. Its error text is kept, and the
  // clipboard methods that can fail return it.
  if (clip)
    clip_ = std::move(*clip);
  else
    clip_error_ = clip.error();
}

X11Desktop::~X11Desktop() {
  if (dpy_) XCloseDisplay(as_dpy(dpy_));
}

// Gives root window coordinates. The lock keeps threads from using the shared connection at the
// same time; without a display the result is a default Point.
Point X11Desktop::cursor_position() {
  std::lock_guard lk(mu_);
  if (!dpy_) return {};
  Display* d = as_dpy(dpy_);
  Window root_ret, child;
  int rx = 0, ry = 0, wx, wy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
  return Point{rx, ry};
}

bool X11Desktop::is_mouse_button_down() {
  std::lock_guard lk(mu_);
  if (!dpy_) return false;
  Display* d = as_dpy(dpy_);
  Window root_ret, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
  return (mask & Button1Mask) != 0;
}

bool X11Desktop::is_modifier_down() {
  std::lock_guard lk(mu_);
  if (!dpy_) return false;
  Display* d = as_dpy(dpy_);
  Window root_ret, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
  // Mod1 is usually Alt and Mod4 usually Super. Caps Lock and Num Lock also appear in the mask but
  // are left out, so a lock that is switched on does not count as a held key.
  return (mask & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != 0;
}

std::optional<WindowRef> X11Desktop::foreground_window() {
  // Windows may vanish between calls: GDK's error trap on the UI thread absorbs BadWindow.
  return ui_.call<std::optional<WindowRef>>(
      []() -> std::optional<WindowRef> {
        GdkDisplay* gd = gdk_display_get_default();
        if (!gd || !GDK_IS_X11_DISPLAY(gd)) return std::nullopt;
        Display* d = GDK_DISPLAY_XDISPLAY(gd);
        gdk_x11_display_error_trap_push(gd);
        WindowRef ref;
        auto active = card_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        // The window manager's active window wins; the input focus stands in when that property is
        // missing or zero. None (0) and PointerRoot (1) are focus values but not windows, hence
        // the comparison. With no property and focus 0x1400007, window and control are both
        // 0x1400007.
        ref.window = !active.empty() && active[0] ? active[0] : (focus > PointerRoot ? focus : 0);
        ref.control = focus > PointerRoot ? focus : 0;
        if (ref.window) {
          // The property is optional. Without it process is not set here, and window_alive reads a
          // zero there as unknown.
          auto pid = card_property(d, Window(ref.window), "_NET_WM_PID", XA_CARDINAL);
          if (!pid.empty()) ref.process = pid[0];
        }
        // Each push needs exactly one pop, so this stands before both returns.
        gdk_x11_display_error_trap_pop_ignored(gd);
        if (!ref.window) return std::nullopt;
        return ref;
      },
      std::nullopt);
}

Status X11Desktop::activate_window(const WindowRef& w) {
  return ui_.call<Status>(
      [w]() -> Status {
        GdkDisplay* gd = gdk_display_get_default();
        if (!gd || !GDK_IS_X11_DISPLAY(gd)) return fail("no X11 display");
        Display* d = GDK_DISPLAY_XDISPLAY(gd);
        gdk_x11_display_error_trap_push(gd);
        Window root = DefaultRootWindow(d);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = Window(w.window);
        ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // from a pager: the window manager obeys
        ev.xclient.data.l[1] = CurrentTime;
        // Window managers listen on the root window with these event masks; sent to the target
        // window instead, the request would not reach them.
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        // Raising and focusing directly also covers a desktop where no window manager acts on the
        // message. The focus goes to the remembered control, or to the window when control is
        // zero.
        XRaiseWindow(d, Window(w.window));
        XSetInputFocus(d, Window(w.control ? w.control : w.window), RevertToParent, CurrentTime);
        // The pop waits for the server, so errors from all the requests since the push are known
        // here; a window that has gone shows up as a nonzero code.
        int err = gdk_x11_display_error_trap_pop(gd);
        if (err) return fail(fmt::format("the window cannot be activated (X error {})", err));
        return {};
      },
      fail("the desktop did not answer"));
}

Status X11Desktop::release_focus() {
  return ui_.call<Status>(
      []() -> Status {
        GdkDisplay* gd = gdk_display_get_default();
        if (!gd || !GDK_IS_X11_DISPLAY(gd)) return fail("no X11 display");
        gdk_x11_display_error_trap_push(gd);
        // With PointerRoot no window holds the focus; keys go to whatever window is under the
        // pointer.
        XSetInputFocus(GDK_DISPLAY_XDISPLAY(gd), PointerRoot, RevertToPointerRoot, CurrentTime);
        int err = gdk_x11_display_error_trap_pop(gd);
        if (err) return fail(fmt::format("the focus cannot be released (X error {})", err));
        return {};
      },
      fail("the desktop did not answer"));
}

// The keys go to whichever window has the focus, so the target must be active and the clipboard
// filled before this call.
Status X11Desktop::send_paste_keys() {
  std::lock_guard lk(mu_);
  if (!dpy_) return fail("no X11 display");
  Display* d = as_dpy(dpy_);
  int ev, err, maj, min;
  if (!XTestQueryExtension(d, &ev, &err, &maj, &min)) return fail("the XTest extension is missing");
  // Key codes depend on the layout, so they are looked up on each call; 0 means no key produces
  // that symbol.
  KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), v = XKeysymToKeycode(d, XK_v);
  if (!ctrl || !v) return fail("Ctrl+V is not on this keyboard");
  // Ctrl must be down before V and released after it, or the target would receive a plain "v".
  // Both keys are released so that neither stays pressed.
  XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(d, v, True, CurrentTime);
  XTestFakeKeyEvent(d, v, False, CurrentTime);
  XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
  // Waits until the server has processed the four events. The target may still read the clipboard
  // later than this.
  XSync(d, False);
  return {};
}

Result<std::optional<std::string>> X11Desktop::clipboard_text() {
  if (!clip_) return fail(clip_error_);
  return clip_->text();
}

Status X11Desktop::set_clipboard_text(const std::string& text) {
  if (!clip_) return fail(clip_error_);
  return clip_->set_text(text);
}

// Zero stands for no clipboard, since the service starts counting at 1.
std::uint64_t X11Desktop::clipboard_sequence() {
  return clip_ ? clip_->sequence() : 0;
}

Result<std::optional<platform::ClipboardItem>> X11Desktop::clipboard_image() {
  if (!clip_) return fail(clip_error_);
  return clip_->image();
}

Result<platform::ClipboardItems> X11Desktop::clipboard_snapshot() {
  if (!clip_) return fail(clip_error_);
  return clip_->snapshot();
}

Status X11Desktop::set_clipboard_items(const platform::ClipboardItems& items) {
  if (!clip_) return fail(clip_error_);
  return clip_->set(items);
}

bool X11Desktop::clipboard_is_ours() {
  return clip_ && clip_->is_ours();
}

bool X11Desktop::window_alive(const WindowRef& w) {
  std::lock_guard lk(mu_);
  if (!dpy_) return false;
  Display* d = as_dpy(dpy_);
  XWindowAttributes attrs;
  // A reply-bearing request answers 0 for a window that is gone.
  if (!XGetWindowAttributes(d, Window(w.window), &attrs)) return false;
  // With no process recorded, the existence of the window is all that can be checked.
  if (w.process == 0) return true;
  auto pid = card_property(d, Window(w.window), "_NET_WM_PID", XA_CARDINAL);
  // The server can give a closed window's number to a new one, so the process must match too:
  // recorded 4711 but now 5220 means another program's window. A window without the property
  // counts as alive.
  return pid.empty() || pid[0] == w.process;
}

Status X11Desktop::open(const std::string& path_or_uri) {
  auto uri = to_uri(path_or_uri);
  if (!uri) return fail(uri.error());
  GError* err = nullptr;
  // Success means the default application was launched, not that it has finished or shown the
  // file.
  if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &err))
    return fail(gerror_text(err));
  return {};
}

Status X11Desktop::reveal(const std::string& path) {
  auto uri = to_uri(path);
  if (!uri) return fail(uri.error());
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    // The "^as" format reads strings up to a null pointer, so the array must end with one.
    const gchar* uris[] = {uri->c_str(), nullptr};
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
    // Released here because neither outcome of the call needs the bus any more.
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return {};
    }
  }
  // Either the connection or the call may have set this, never both, since the call needs a bus.
  // It is dropped because the fallback below reports its own result.
  if (err) g_error_free(err);
  // No file manager service: open the folder that holds it.
  std::string parent = std::filesystem::path(path).parent_path().string();
  // "/home/a/x.txt" opens "/home/a". A bare file name has no parent part and is passed on as it
  // is.
  return open(parent.empty() ? path : parent);
}

Status X11Desktop::move_to_trash(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  GError* err = nullptr;
  // Nothing is deleted as a substitute: where the trash cannot be used, the caller gets the error.
  gboolean ok = g_file_trash(f, nullptr, &err);
  g_object_unref(f);
  if (!ok) return fail(gerror_text(err));
  return {};
}

std::string X11Desktop::ui_language() {
  // The first variable with a usable value decides. "de_DE:en" in LANGUAGE is cut to its first
  // entry and becomes "de-DE"; "sr_RS.UTF-8" loses its encoding and becomes "sr-RS".
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    if (auto colon = s.find(':'); colon != std::string::npos) s.resize(colon);
    if (auto dot = s.find_first_of(".@"); dot != std::string::npos) s.resize(dot);
    // A value such as ":en" or ".UTF-8" leaves nothing after the cuts, so the next variable is
    // tried.
    if (s.empty()) continue;
    // These locales name no language, yet they end the search: LC_ALL=C gives "en" even when LANG
    // is German.
    if (s == "C" || s == "POSIX") return "en";
    for (auto& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return "en";
}

}  // namespace vantle::shell
