/*
 * Turns shortcut texts into X key grabs on the root window, and the key events of those grabs into
 * press and release callbacks. parse_accelerator gives a modifier mask and a keysym; grab_ui maps
 * the keysym to a keycode, grabs it and stores a Grab with its callback in grabs_. The event
 * filter matches incoming keys against grabs_, counts what it delivers and calls the callback.
 * Registering and unregistering go through ui_.call, since grabs_ has no lock and the filter reads
 * it while GDK handles events; count_mu_ guards just the counts in delivered_.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

#include "platform/linux/backend.h"
#include "platform/linux/x11.h"

namespace vantle::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the caller's characters, so the text behind it must outlive the result;
// all-blank input gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Names are in lower case because parse_accelerator lowers each part before the lookup.
// "cmdorctrl" gives the same mask as "ctrl", while "cmd" alone means Mod4Mask.
const std::unordered_map<std::string, unsigned>& modifier_names() {
  static const std::unordered_map<std::string, unsigned> m = {{"alt", Mod1Mask},
                                                              {"option", Mod1Mask},
                                                              {"shift", ShiftMask},
                                                              {"ctrl", ControlMask},
                                                              {"control", ControlMask},
                                                              {"commandorcontrol", ControlMask},
                                                              {"cmdorctrl", ControlMask},
                                                              {"commandorctrl", ControlMask},
                                                              {"cmdorcontrol", ControlMask},
                                                              {"super", Mod4Mask},
                                                              {"meta", Mod4Mask},
                                                              {"cmd", Mod4Mask},
                                                              {"command", Mod4Mask},
                                                              {"win", Mod4Mask}};
  return m;
}

const std::unordered_map<std::string, unsigned long>& key_names() {
  static const std::unordered_map<std::string, unsigned long> m = [] {
    std::unordered_map<std::string, unsigned long> k = {{"backquote", XK_grave},
                                                        {"`", XK_grave},
                                                        {"minus", XK_minus},
                                                        {"-", XK_minus},
                                                        {"equal", XK_equal},
                                                        {"=", XK_equal},
                                                        {"bracketleft", XK_bracketleft},
                                                        {"[", XK_bracketleft},
                                                        {"bracketright", XK_bracketright},
                                                        {"]", XK_bracketright},
                                                        {"backslash", XK_backslash},
                                                        {"\\", XK_backslash},
                                                        {"semicolon", XK_semicolon},
                                                        {";", XK_semicolon},
                                                        {"quote", XK_apostrophe},
                                                        {"'", XK_apostrophe},
                                                        {"comma", XK_comma},
                                                        {",", XK_comma},
                                                        {"period", XK_period},
                                                        {".", XK_period},
                                                        {"slash", XK_slash},
                                                        {"/", XK_slash},
                                                        {"space", XK_space},
                                                        {"enter", XK_Return},
                                                        {"return", XK_Return},
                                                        {"tab", XK_Tab},
                                                        {"escape", XK_Escape},
                                                        {"esc", XK_Escape},
                                                        {"backspace", XK_BackSpace},
                                                        {"delete", XK_Delete},
                                                        {"del", XK_Delete},
                                                        {"insert", XK_Insert},
                                                        {"home", XK_Home},
                                                        {"end", XK_End},
                                                        {"pageup", XK_Page_Up},
                                                        {"pagedown", XK_Page_Down},
                                                        {"up", XK_Up},
                                                        {"down", XK_Down},
                                                        {"left", XK_Left},
                                                        {"right", XK_Right},
                                                        {"arrowup", XK_Up},
                                                        {"arrowdown", XK_Down},
                                                        {"arrowleft", XK_Left},
                                                        {"arrowright", XK_Right},
                                                        {"printscreen", XK_Print},
                                                        {"pause", XK_Pause},
                                                        {"scrolllock", XK_Scroll_Lock},
                                                        {"numpadadd", XK_KP_Add},
                                                        {"numpadsubtract", XK_KP_Subtract},
                                                        {"numpadmultiply", XK_KP_Multiply},
                                                        {"numpaddivide", XK_KP_Divide},
                                                        {"numpaddecimal", XK_KP_Decimal},
                                                        {"numpadenter", XK_KP_Enter}};
    // Latin letter keysyms are consecutive, so an offset finds them: "k" and "keyk" both become
    // XK_a + 10, which is XK_k.
    for (char c = 'a'; c <= 'z'; ++c) {
      k[std::string(1, c)] = XK_a + (c - 'a');
      k[std::string("key") + c] = XK_a + (c - 'a');
    }
    // The top row and the keypad stay distinct keys: "7" and "digit7" give XK_7, "numpad7" gives
    // XK_KP_7.
    for (char c = '0'; c <= '9'; ++c) {
      k[std::string(1, c)] = XK_0 + (c - '0');
      k[std::string("digit") + c] = XK_0 + (c - '0');
      k[std::string("numpad") + c] = XK_KP_0 + (c - '0');
    }
    for (int i = 1; i <= 24; ++i) k[fmt::format("f{}", i)] = XK_F1 + (i - 1);
    return k;
  }();
  return m;
}

// The modifiers that tell shortcuts apart. The filter masks the event state with this: Ctrl with
// NumLock on arrives as 4 | 16 = 20, and 20 & kModMask is 4, equal to ControlMask.
constexpr unsigned kModMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// Lock and NumLock must not stop a shortcut.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

constexpr const char* kTaken = "the key combination is already grabbed by another client";

}  // namespace

// Splits the text at each plus sign and looks the parts up, modifiers first. "Ctrl+Shift+K" ORs
// ControlMask and ShiftMask into mods, then stores XK_k as the keysym. Order is free and a
// repeated modifier changes nothing, but exactly one key is required. The plus sign itself cannot
// be a key: "Ctrl++" leaves an empty part and fails, so the keypad one is written "numpadadd".
Result<Accelerator> parse_accelerator(const std::string& text) {
  if (trim(text).empty()) return fail("empty shortcut");
  Accelerator acc;
  bool have_key = false;
  std::string_view rest = text;
  while (true) {
    auto plus = rest.find('+');
    std::string_view part = trim(rest.substr(0, plus));
    if (part.empty()) return fail(fmt::format("empty part in shortcut \"{}\"", text));
    std::string name = lower(part);
    if (auto m = modifier_names().find(name); m != modifier_names().end()) {
      acc.mods |= m->second;
    } else if (auto k = key_names().find(name); k != key_names().end()) {
      if (have_key) return fail(fmt::format("more than one key in shortcut \"{}\"", text));
      acc.keysym = k->second;
      have_key = true;
    } else {
      return fail(fmt::format("unknown key or modifier \"{}\"", part));
    }
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
  }
  if (!have_key) return fail(fmt::format("no key in shortcut \"{}\"", text));
  return acc;
}

X11Shortcuts::X11Shortcuts(GtkUiLoop& ui) : ui_(ui) {
  GdkDisplay* d = gdk_display_get_default();
  if (d && GDK_IS_X11_DISPLAY(d)) {
    // One press and one release per hold, not a stream of repeat pairs.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(d), True, &supported);
  }
  // A null window makes the filter see the events of all windows, the root included. GDK keeps the
  // raw pointer, so this object must live as long as the filter is installed.
  gdk_window_add_filter(nullptr, &X11Shortcuts::filter, this);
}

Status X11Shortcuts::validate(const std::string& accel) {
  auto a = parse_accelerator(accel);
  if (!a) return fail(a.error());
  return {};
}

Status X11Shortcuts::register_shortcut(const std::string& accel,
                                       std::function<void(bool)> on_event) {
  return ui_.call<Status>(
      [this, accel, cb = std::move(on_event)]() mutable { return grab_ui(accel, std::move(cb)); },
      fail("the desktop did not answer"), std::chrono::seconds(5));
}

Status X11Shortcuts::grab_ui(const std::string& accel, std::function<void(bool)> cb) {
  auto a = parse_accelerator(accel);
  if (!a) return fail(a.error());
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return fail("no X11 display");
  Display* dpy = GDK_DISPLAY_XDISPLAY(d);
  int kc = XKeysymToKeycode(dpy, KeySym(a->keysym));
  if (kc == 0) return fail(fmt::format("the key of \"{}\" is not on this keyboard", accel));
  // Compares the resolved key, not the text, so "Ctrl+K" and "control+keyk" clash. X itself would
  // not object, because a client may repeat its own grab.
  for (auto& g : grabs_)
    if (g.keycode == kc && g.mods == a->mods)
      return fail(fmt::format("\"{}\" is already registered", accel));
  Window root = DefaultRootWindow(dpy);
  // X requests fail asynchronously, and an untrapped error would end the process through GDK's
  // handler. One trap covers all four grabs, which are needed because X compares the modifier
  // state exactly, CapsLock and NumLock included.
  gdk_x11_display_error_trap_push(d);
  for (unsigned extra : kIgnored)
    XGrabKey(dpy, kc, a->mods | extra, root, False, GrabModeAsync, GrabModeAsync);
  int err =
      gdk_x11_display_error_trap_pop(d);  // syncs, so BadAccess of another client's grab shows here
  Grab g{accel, a->mods, kc, std::move(cb)};
  if (err != 0) {
    // Some of the four grabs may have succeeded although another failed, so all are given back;
    // XUngrabKey does not touch another client's grabs. The Grab is not in grabs_ yet, so nothing
    // else needs undoing.
    ungrab_ui(g);
    if (err == BadAccess) return fail(kTaken);
    return fail(fmt::format("X error {} while grabbing the key", err));
  }
  grabs_.push_back(std::move(g));
  return {};
}

// Releases the same four modifier variants that grab_ui took; leaving one out would keep the key
// grabbed in that lock state. It does not touch grabs_, so callers remove the entry themselves.
void X11Shortcuts::ungrab_ui(const Grab& g) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return;
  Display* dpy = GDK_DISPLAY_XDISPLAY(d);
  gdk_x11_display_error_trap_push(d);
  for (unsigned extra : kIgnored)
    XUngrabKey(dpy, g.keycode, g.mods | extra, DefaultRootWindow(dpy));
  gdk_x11_display_error_trap_pop_ignored(d);
}

void X11Shortcuts::unregister_shortcut(const std::string& accel) {
  ui_.call<bool>(
      [this, accel] {
        auto a = parse_accelerator(accel);
        // Matches the text as registered or the same key and modifiers, so "control+k" also
        // removes "Ctrl+K". Text that does not parse can only match literally, and no match does
        // nothing.
        auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) {
          return g.accel == accel ||
                 (a && g.mods == a->mods &&
                  g.keycode == XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()),
                                                KeySym(a->keysym)));
        });
        if (it != grabs_.end()) {
          ungrab_ui(*it);
          grabs_.erase(it);
        }
        return true;
      },
      false, std::chrono::seconds(5));
}

void X11Shortcuts::unregister_all() {
  ui_.call<bool>(
      [this] {
        for (auto& g : grabs_) ungrab_ui(g);
        grabs_.clear();
        return true;
      },
      false, std::chrono::seconds(5));
}

// Counts are keyed by the text given at registration, outlive unregistering, and take a held key
// as one press. The lock lets another thread read them while the filter counts.
nlohmann::json X11Shortcuts::delivered() {
  std::lock_guard lk(count_mu_);
  nlohmann::json out = nlohmann::json::object();
  for (auto& [accel, c] : delivered_) out[accel] = {{"presses", c.first}, {"releases", c.second}};
  return out;
}

// Holding Ctrl+K gives one cb(true); further presses find down set and are swallowed; the release
// gives cb(false) even if Ctrl went up first. GDK_FILTER_REMOVE stops GDK from handling the key
// further, GDK_FILTER_CONTINUE passes on what is not ours.
GdkFilterReturn X11Shortcuts::filter(GdkXEvent* xev_p, GdkEvent*, gpointer self_p) {
  auto* self = static_cast<X11Shortcuts*>(self_p);
  auto* xev = static_cast<XEvent*>(xev_p);
  if (xev->type != KeyPress && xev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& k = xev->xkey;
  // The grabs are made on the root window with owner_events False, so their events name the root;
  // keys sent to other windows are left to GTK.
  if (k.window != DefaultRootWindow(k.display)) return GDK_FILTER_CONTINUE;
  bool press = xev->type == KeyPress;
  for (auto& g : self->grabs_) {
    if (int(k.keycode) != g.keycode) continue;
    // A copy, because the callback may unregister its own shortcut and so destroy g while it runs.
    std::function<void(bool)> cb;
    if (press && (k.state & kModMask) == g.mods) {
      if (g.down) return GDK_FILTER_REMOVE;  // auto-repeat
      g.down = true;
      cb = g.cb;
    } else if (!press && g.down) {
      // The release counts whatever modifiers are still held.
      g.down = false;
      cb = g.cb;
    } else {
      // Same key with other modifiers, or a release with no press seen: another grab on this key
      // may still match.
      continue;
    }
    {
      // The lock ends with this block, before the callback runs, so the callback may call
      // delivered() without deadlock.
      std::lock_guard lk(self->count_mu_);
      auto& c = self->delivered_[g.accel];
      (press ? c.first : c.second)++;
    }
    if (cb) cb(press);  // may change grabs_: stop looking after it
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace vantle::shell
