#pragma once
// Global shortcuts on Windows: RegisterHotKey on a thread of its own. The
// system tells only of the press; the release of a held shortcut (hold to
// talk) comes from a low-level keyboard hook set while one is down.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace vantle::win {

class MessageThread;

struct Hotkey {
  unsigned mods = 0;  // MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN
  unsigned vk = 0;    // virtual key
};
// "Alt+Space", "CommandOrControl+Shift+S": the error text when it can't.
Result<Hotkey> parse_hotkey(const std::string& text);

class WinShortcuts final : public platform::Shortcuts {
 public:
  // Callbacks run through `ui` when given, else on the shortcuts' own thread.
  explicit WinShortcuts(platform::UiLoop* ui = nullptr);
  ~WinShortcuts() override;
  Status validate(const std::string& accel) override;
  Status register_shortcut(const std::string& accel, std::function<void(bool)> on_event) override;
  void unregister_shortcut(const std::string& accel) override;
  void unregister_all() override;

 private:
  struct Entry {
    std::string accel;
    Hotkey key;
    std::function<void(bool)> cb;
    bool down = false;
  };
  void on_hotkey(int id);
  void on_key_up(unsigned vk);
  void deliver(const std::function<void(bool)>& cb, bool pressed);
  void update_hook();
  static long long __stdcall hook_proc(int code, unsigned long long wp, long long lp);

  platform::UiLoop* ui_;
  std::unique_ptr<MessageThread> thread_;
  // Touched on the shortcuts' thread only.
  std::map<int, Entry> entries_;
  int next_id_ = 1;
  void* hook_ = nullptr;
};

}  // namespace vantle::win
