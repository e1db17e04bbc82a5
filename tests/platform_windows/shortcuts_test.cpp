// Global shortcuts under Wine: the accelerator syntax, press and release of
// keys typed through SendInput (one press for a held key), and a shortcut
// another program holds reported as taken.
#include "platform/windows/shortcuts.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/windows/processes.h"
#include "win_test_util.h"

namespace vantle::win {
namespace {

using namespace std::chrono_literals;

// Names match in either case and blanks around the parts are ignored, as " ctrl + alt + F9 "
// shows. A key without modifiers, such as F24, is accepted, but modifiers without a key are not.
TEST(WinHotkeyParse, Table) {
  struct Case {
    const char* text;
    unsigned mods;
    unsigned vk;
  };
  // Windows key codes for letters and digits equal their upper-case ASCII characters, which is why
  // 'S' and '1' stand here as codes.
  const Case ok[] = {
      {"Alt+Space", MOD_ALT, VK_SPACE},
      {"CommandOrControl+Shift+S", MOD_CONTROL | MOD_SHIFT, 'S'},
      {" ctrl + alt + F9 ", MOD_CONTROL | MOD_ALT, VK_F9},
      {"Super+Digit1", MOD_WIN, '1'},
      {"Shift+Numpad5", MOD_SHIFT, VK_NUMPAD5},
      {"Ctrl+`", MOD_CONTROL, VK_OEM_3},
      {"F24", 0, VK_F24},
  };
  for (auto& c : ok) {
    auto k = parse_hotkey(c.text);
    ASSERT_TRUE(k) << c.text << ": " << k.error();
    EXPECT_EQ(k->mods, c.mods) << c.text;
    EXPECT_EQ(k->vk, c.vk) << c.text;
  }
  EXPECT_EQ(parse_hotkey("").error(), "empty shortcut");
  // The text is split at each plus sign, giving "Ctrl", an empty part and "A"; the empty part is
  // an error and not skipped.
  EXPECT_EQ(parse_hotkey("Ctrl++A").error(), "empty part in shortcut \"Ctrl++A\"");
  EXPECT_EQ(parse_hotkey("Ctrl+Hyper").error(), "unknown key or modifier \"Hyper\"");
  EXPECT_EQ(parse_hotkey("Ctrl+A+B").error(), "more than one key in shortcut \"Ctrl+A+B\"");
  EXPECT_EQ(parse_hotkey("Ctrl+Shift").error(), "no key in shortcut \"Ctrl+Shift\"");
}

// Collects what the shortcut callbacks report. They arrive on another thread while the test thread
// blocks in wait_for_count, so seen is touched only under mu.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, bool>> seen;
  std::function<void(bool)> on(std::string name) {
    return [this, name](bool pressed) {
      std::lock_guard lk(mu);
      seen.emplace_back(name, pressed);
      cv.notify_all();
    };
  }
  // Counts from the start of the test, as seen is not cleared between steps. The predicate also
  // covers events that came before the wait began; after 20 seconds without enough of them the
  // result is false.
  bool wait_for_count(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 20s, [&] { return seen.size() >= n; });
  }
};

// The second value of a pair is true for a key going up. The whole list goes in with one SendInput
// call, so other input cannot slip between its keys. A failed assertion here leaves only this
// helper, not the calling test.
void keys(std::initializer_list<std::pair<WORD, bool>> list) {
  std::vector<INPUT> in;
  for (auto [vk, up] : list) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.push_back(i);
  }
  ASSERT_EQ(SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT)), in.size());
}

TEST(WinShortcuts, PressOnceWhileHeldThenRelease) {
  WinShortcuts s;
  Events ev;
  ASSERT_TRUE(s.register_shortcut("Ctrl+Alt+F9", ev.on("talk")));
  ASSERT_TRUE(s.register_shortcut("Ctrl+Alt+F8", ev.on("bar")));
  // Held down: the key repeats, the shortcut presses once.
  keys({{VK_CONTROL, false}, {VK_MENU, false}, {VK_F9, false}});
  ASSERT_TRUE(ev.wait_for_count(1));
  // Two more downs with no up between them imitate a held key. If they counted as presses, the
  // second recorded event would be another press of "talk" instead of its release.
  keys({{VK_F9, false}, {VK_F9, false}});
  keys({{VK_F9, true}});
  ASSERT_TRUE(ev.wait_for_count(2));
  // Control and Alt are still down from the first batch, so F8 alone completes its shortcut. Both
  // go up at the end to leave the keyboard clear for the later steps.
  keys({{VK_F8, false}, {VK_F8, true}, {VK_MENU, true}, {VK_CONTROL, true}});
  ASSERT_TRUE(ev.wait_for_count(4));
  {
    std::lock_guard lk(ev.mu);
    std::vector<std::pair<std::string, bool>> want = {
        {"talk", true}, {"talk", false}, {"bar", true}, {"bar", false}};
    EXPECT_EQ(ev.seen, want);
  }
  // Our own second registration of the same keys is refused as well.
  auto again = s.register_shortcut("control+alt+f9", ev.on("again"));
  ASSERT_FALSE(again);

  s.unregister_shortcut("Ctrl+Alt+F9");
  // Succeeds only if unregistering really gave the keys back.
  EXPECT_TRUE(s.register_shortcut("Ctrl+Alt+F9", ev.on("talk2")));
  s.unregister_all();
  keys({{VK_CONTROL, false},
        {VK_MENU, false},
        {VK_F8, false},
        {VK_F8, true},
        {VK_MENU, true},
        {VK_CONTROL, true}});
  // A shortcut still in force would have answered by now: its press reaches
  // our thread before the registration below is handled.
  ASSERT_TRUE(s.register_shortcut("Ctrl+Alt+F7", ev.on("last")));
  keys({{VK_CONTROL, false},
        {VK_MENU, false},
        {VK_F7, false},
        {VK_F7, true},
        {VK_MENU, true},
        {VK_CONTROL, true}});
  // Four events came before, and this press and release make six. Had F8 still been in force, its
  // "bar" press would sit at index 4 in place of "last".
  ASSERT_TRUE(ev.wait_for_count(6));
  std::lock_guard lk(ev.mu);
  EXPECT_EQ(ev.seen[4], (std::pair<std::string, bool>("last", true)));
}

TEST(WinShortcuts, TakenByAnotherProgram) {
  WinProcesses p;
  WinChildLauncher l;
  auto holder = l.start({test::win::child_path(), "hotkey"});
  ASSERT_TRUE(holder) << holder.error();
  // The child prints this line only once it has the keys, so reading it first makes sure the
  // registration below comes second.
  ASSERT_EQ((*holder)->read_line(100).value_or("?"), "held\n");
  WinShortcuts s;
  auto r = s.register_shortcut("Ctrl+Alt+F10", [](bool) {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error 1409)"), std::string::npos) << r.error();
  (*holder)->terminate_and_wait();
  // Windows releases a program's hotkeys when it ends, and the wait above makes sure it has ended
  // before the same keys are asked for again.
  EXPECT_TRUE(s.register_shortcut("Ctrl+Alt+F10", [](bool) {}));
  EXPECT_FALSE(s.validate("Ctrl+Nothing"));
}

}  // namespace
}  // namespace vantle::win
