/*
 * Turns shortcut text into system-wide hot keys and reports both press and release. Windows
 * announces only the press, so while a shortcut is held a low-level keyboard hook watches for its
 * key going up. Registration, the hook and the table of entries live on one MessageThread: public
 * methods enter it through call, and messages arrive there by themselves, so the table has no
 * lock. Callbacks leave that thread through the UI loop when there is one.
 */
#include "platform/windows/shortcuts.h"

#include <cctype>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/windows/message_thread.h"
#include "platform/windows/text.h"

namespace vantle::win {
namespace {

// Carries a virtual key code in wp. The value must stay clear of the private messages that
// MessageThread::proc handles before the handler sees them.
constexpr UINT kKeyUp = WM_APP + 1;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters because std::tolower is undefined for negative values, which a plain char can
  // hold.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result points into the caller's text, which has to outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The names that leave the choice open, such as cmdorctrl, mean Ctrl here, while cmd and command
// alone mean the Windows key.
const std::unordered_map<std::string, unsigned>& modifier_names() {
  static const std::unordered_map<std::string, unsigned> m = {{"alt", MOD_ALT},
                                                              {"option", MOD_ALT},
                                                              {"shift", MOD_SHIFT},
                                                              {"ctrl", MOD_CONTROL},
                                                              {"control", MOD_CONTROL},
                                                              {"commandorcontrol", MOD_CONTROL},
                                                              {"cmdorctrl", MOD_CONTROL},
                                                              {"commandorctrl", MOD_CONTROL},
                                                              {"cmdorcontrol", MOD_CONTROL},
                                                              {"super", MOD_WIN},
                                                              {"meta", MOD_WIN},
                                                              {"cmd", MOD_WIN},
                                                              {"command", MOD_WIN},
                                                              {"win", MOD_WIN}};
  return m;
}

// Names are in lower case because parse_hotkey lowers its text before looking them up. Several
// names can share a code: numpadenter and enter are both VK_RETURN and so form the same shortcut.
const std::unordered_map<std::string, unsigned>& key_names() {
  static const std::unordered_map<std::string, unsigned> m = [] {
    std::unordered_map<std::string, unsigned> k = {{"backquote", VK_OEM_3},
                                                   {"`", VK_OEM_3},
                                                   {"minus", VK_OEM_MINUS},
                                                   {"-", VK_OEM_MINUS},
                                                   {"equal", VK_OEM_PLUS},
                                                   {"=", VK_OEM_PLUS},
                                                   {"bracketleft", VK_OEM_4},
                                                   {"[", VK_OEM_4},
                                                   {"bracketright", VK_OEM_6},
                                                   {"]", VK_OEM_6},
                                                   {"backslash", VK_OEM_5},
                                                   {"\\", VK_OEM_5},
                                                   {"semicolon", VK_OEM_1},
                                                   {";", VK_OEM_1},
                                                   {"quote", VK_OEM_7},
                                                   {"'", VK_OEM_7},
                                                   {"comma", VK_OEM_COMMA},
                                                   {",", VK_OEM_COMMA},
                                                   {"period", VK_OEM_PERIOD},
                                                   {".", VK_OEM_PERIOD},
                                                   {"slash", VK_OEM_2},
                                                   {"/", VK_OEM_2},
                                                   {"space", VK_SPACE},
                                                   {"enter", VK_RETURN},
                                                   {"return", VK_RETURN},
                                                   {"tab", VK_TAB},
                                                   {"escape", VK_ESCAPE},
                                                   {"esc", VK_ESCAPE},
                                                   {"backspace", VK_BACK},
                                                   {"delete", VK_DELETE},
                                                   {"del", VK_DELETE},
                                                   {"insert", VK_INSERT},
                                                   {"home", VK_HOME},
                                                   {"end", VK_END},
                                                   {"pageup", VK_PRIOR},
                                                   {"pagedown", VK_NEXT},
                                                   {"up", VK_UP},
                                                   {"down", VK_DOWN},
                                                   {"left", VK_LEFT},
                                                   {"right", VK_RIGHT},
                                                   {"arrowup", VK_UP},
                                                   {"arrowdown", VK_DOWN},
                                                   {"arrowleft", VK_LEFT},
                                                   {"arrowright", VK_RIGHT},
                                                   {"printscreen", VK_SNAPSHOT},
                                                   {"pause", VK_PAUSE},
                                                   {"scrolllock", VK_SCROLL},
                                                   {"numpadadd", VK_ADD},
                                                   {"numpadsubtract", VK_SUBTRACT},
                                                   {"numpadmultiply", VK_MULTIPLY},
                                                   {"numpaddivide", VK_DIVIDE},
                                                   {"numpaddecimal", VK_DECIMAL},
                                                   {"numpadenter", VK_RETURN}};
    for (char c = 'a'; c <= 'z'; ++c) {
      // The virtual key codes of letters and digits equal their upper-case ASCII codes, so k and
      // keyk both give 'K'.
      unsigned vk = static_cast<unsigned>('A' + (c - 'a'));
      k[std::string(1, c)] = vk;
      k[std::string("key") + c] = vk;
    }
    for (char c = '0'; c <= '9'; ++c) {
      k[std::string(1, c)] = static_cast<unsigned>(c);
      k[std::string("digit") + c] = static_cast<unsigned>(c);
      k[std::string("numpad") + c] = static_cast<unsigned>(VK_NUMPAD0 + (c - '0'));
    }
    // The function keys have consecutive codes: f12 gives VK_F1 + 11, which is VK_F12.
    for (unsigned i = 1; i <= 24; ++i) k["f" + std::to_string(i)] = VK_F1 + (i - 1);
    return k;
  }();
  return m;
}

// The shortcuts' thread's object, for its keyboard hook.
thread_local WinShortcuts* t_hooked = nullptr;

}  // namespace

// Splits the text at plus signs and takes any number of modifiers, in any order, with exactly one
// key. Ctrl+Shift+K gives MOD_CONTROL | MOD_SHIFT and 'K'. A modifier named twice changes nothing,
// but a second key is an error.
Result<Hotkey> parse_hotkey(const std::string& text) {
  if (trim(text).empty()) return fail(std::string("empty shortcut"));
  Hotkey key;
  bool have_key = false;
  std::string_view rest = text;
  while (true) {
    auto plus = rest.find('+');
    std::string_view part = trim(rest.substr(0, plus));
    // Also refuses ctrl++, since a plus sign is always a separator; such a key has to be named, as
    // in numpadadd.
    if (part.empty()) return fail("empty part in shortcut \"" + text + "\"");
    std::string name = lower(part);
    if (auto m = modifier_names().find(name); m != modifier_names().end()) {
      key.mods |= m->second;
    } else if (auto k = key_names().find(name); k != key_names().end()) {
      if (have_key) return fail("more than one key in shortcut \"" + text + "\"");
      key.vk = k->second;
      have_key = true;
    } else {
      return fail("unknown key or modifier \"" + std::string(part) + "\"");
    }
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
  }
  if (!have_key) return fail("no key in shortcut \"" + text + "\"");
  return key;
}

WinShortcuts::WinShortcuts(platform::UiLoop* ui) : ui_(ui) {
  thread_ = std::make_unique<MessageThread>(
      L"VantleShortcuts", [this](HWND, UINT msg, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        // Sent while the window is being created, when thread_ is not assigned yet, so the handler
        // only notes the object here. The variable is per thread, and the hook procedure later
        // runs on this same thread.
        if (msg == WM_CREATE) t_hooked = this;
        if (msg == WM_HOTKEY) {
          on_hotkey(static_cast<int>(wp));
          return 0;
        }
        if (msg == kKeyUp) {
          on_key_up(static_cast<unsigned>(wp));
          return 0;
        }
        return std::nullopt;
      });
}

WinShortcuts::~WinShortcuts() {
  // Must come first: hot keys and the hook are released on the thread that made them, which needs
  // its loop still running.
  unregister_all();
  thread_.reset();
}

// Checks the spelling only; whether the combination is free shows when it is registered.
Status WinShortcuts::validate(const std::string& accel) {
  auto k = parse_hotkey(accel);
  if (!k) return fail(k.error());
  return {};
}

Status WinShortcuts::register_shortcut(const std::string& accel,
                                       std::function<void(bool)> on_event) {
  auto key = parse_hotkey(accel);
  if (!key) return fail(key.error());
  Status result;
  // RegisterHotKey requires a window that belongs to the calling thread. call waits for the
  // function, so capturing the locals by reference is fine.
  thread_->call([&] {
    for (auto& [id, e] : entries_)
      if (e.key.mods == key->mods && e.key.vk == key->vk) {
        result = fail(error_text(ERROR_HOTKEY_ALREADY_REGISTERED));
        return;
      }
    // Counts up even when registration fails, and ids are not reused, so a late WM_HOTKEY cannot
    // hit a newer entry.
    int id = next_id_++;
    // MOD_NOREPEAT: a held key does not repeat the press.
    if (!RegisterHotKey(thread_->window(), id, key->mods | MOD_NOREPEAT, key->vk)) {
      result = fail(last_error_text());
      return;
    }
    entries_[id] = Entry{accel, *key, std::move(on_event), false};
  });
  return result;
}

void WinShortcuts::unregister_shortcut(const std::string& accel) {
  auto key = parse_hotkey(accel);
  thread_->call([&] {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      auto& e = it->second;
      // Text that cannot be parsed can still match by its exact spelling; otherwise another
      // spelling of the same keys is enough.
      if (e.accel == accel || (key && e.key.mods == key->mods && e.key.vk == key->vk)) {
        UnregisterHotKey(thread_->window(), it->first);
        entries_.erase(it);
        break;
      }
    }
    // The removed shortcut may have been the one held down, in which case the hook has to go as
    // well.
    update_hook();
  });
}

void WinShortcuts::unregister_all() {
  thread_->call([&] {
    for (auto& [id, e] : entries_) UnregisterHotKey(thread_->window(), id);
    entries_.clear();
    update_hook();
  });
}

void WinShortcuts::deliver(const std::function<void(bool)>& cb, bool pressed) {
  if (!cb) return;
  if (ui_)
    ui_->post([cb, pressed] { cb(pressed); });
  else
    cb(pressed);
}

void WinShortcuts::on_hotkey(int id) {
  auto it = entries_.find(id);
  // The id may be gone if the shortcut was removed while its message was queued. An entry already
  // down ignores further presses until the release arrives.
  if (it == entries_.end() || it->second.down) return;
  it->second.down = true;
  // The hook goes in before the key state is read. A release before the hook is caught by that
  // check and a later one by the hook; if both report it, the second finds nothing down.
  update_hook();
  // Copied out because a callback run directly by deliver can remove the entry, leaving the
  // iterator invalid.
  auto cb = it->second.cb;
  unsigned vk = it->second.key.vk;
  // Let go before the hook was in place: the release is not lost.
  if (!(GetAsyncKeyState(static_cast<int>(vk)) & 0x8000))
    PostMessageW(thread_->window(), kKeyUp, vk, 0);
  deliver(cb, true);  // may change the entries
}

// Only the main key counts: letting go of Ctrl while K is held does not release Ctrl+K. Entries
// that share the key and are down are released together, and their callbacks are gathered first so
// that none runs during the loop over the entries.
void WinShortcuts::on_key_up(unsigned vk) {
  std::vector<std::function<void(bool)>> released;
  for (auto& [id, e] : entries_) {
    if (!e.down || e.key.vk != vk) continue;
    e.down = false;
    released.push_back(e.cb);
  }
  update_hook();
  for (auto& cb : released) deliver(cb, false);  // may change the entries
}

// The hook is in place only while a shortcut is held.
void WinShortcuts::update_hook() {
  bool any_down = false;
  for (auto& [id, e] : entries_) any_down = any_down || e.down;
  // Windows calls a low-level hook on the thread that installed it, through that thread's message
  // loop, so this must run on the shortcuts' thread.
  if (any_down && !hook_) {
    hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, reinterpret_cast<HOOKPROC>(&WinShortcuts::hook_proc),
                              GetModuleHandleW(nullptr), 0);
  } else if (!any_down && hook_) {
    UnhookWindowsHookEx(static_cast<HHOOK>(hook_));
    hook_ = nullptr;
  }
}

long long __stdcall WinShortcuts::hook_proc(int code, unsigned long long wp, long long lp) {
  // Key releases come as WM_SYSKEYUP while Alt is held, so both messages are needed for shortcuts
  // with Alt.
  if (code == HC_ACTION && (wp == WM_KEYUP || wp == WM_SYSKEYUP) && t_hooked) {
    // Quick: the system gives up on a slow hook. The release is handled after it.
    auto* k = reinterpret_cast<KBDLLHOOKSTRUCT*>(lp);
    PostMessageW(t_hooked->thread_->window(), kKeyUp, k->vkCode, 0);
  }
  // The event is passed on, so other hooks and the focused program still get the key.
  return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace vantle::win
