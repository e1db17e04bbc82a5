/*
 * Remembers which window and field had the focus, and later pastes text there through the
 * clipboard. A paste checks the target, brings it back to the front if the bar covers it, saves
 * the clipboard, writes the text, sends the paste keys and restores what was saved. The focus is
 * checked again before each step that could reach the wrong window, and the clipboard sequence
 * number shows whether the content is still the paste's own. One mutex keeps pastes from
 * overlapping.
 */
#include "shots/paste.h"

#include <mutex>
#include <thread>

#include "platform/words.h"
#include "util/tr.h"

namespace vantle::shots {
namespace {

using Clock = std::chrono::steady_clock;
// Without it, a second paste could save the first one's temporary text as the user's clipboard and
// later restore that.
std::mutex g_paste_lock;

// Comparing the window alone would miss a move to another field of the same window.
bool same_target(const platform::WindowRef& a, const platform::WindowRef& b) {
  return a.window == b.window && a.control == b.control && a.thread == b.thread &&
         a.process == b.process;
}

std::string preserve_text() {
  return tr("Текущий буфер обмена нельзя сохранить для вставки",
            "The current clipboard cannot be preserved for pasting");
}

}  // namespace

std::string lost_focus_text() {
  return tr("Окно или поле для вставки потеряло фокус. Выбери поле и попробуй снова",
            "The paste window or field lost focus. Select the field and try again");
}

std::optional<platform::WindowRef> capture_focus_info(platform::Desktop& d, std::uint64_t window) {
  if (window == 0) return std::nullopt;
  // X11 may not name a focused child; the window itself then takes the keys.
  auto fg = d.foreground_window();
  if (!fg || fg->window != window) return std::nullopt;
  return fg;
}

// When no window is in front, an empty target is stored, which clears the earlier one. A `bar` of
// 0 matches no window, so the foreground window is then taken as it is.
void remember_paste_target(platform::Desktop* d, std::uint64_t bar,
                           const std::function<void(std::optional<platform::WindowRef>)>& store) {
  if (!d) return;
  auto fg = d->foreground_window();
  if (fg && bar != 0 && fg->window == bar) return;
  std::optional<platform::WindowRef> target;
  if (fg) target = capture_focus_info(*d, fg->window);
  store(target);
}

void remember_paste_target(host::Host& h) {
  remember_paste_target(
      h.platform().desktop, h.bar_window(),
      [&h](std::optional<platform::WindowRef> t) { h.set_paste_target(std::move(t)); });
}

// Reads the foreground window before and after the focused control, so a switch during the check
// does not pass.
bool paste_target_still_focused(platform::Desktop& d, const platform::WindowRef& t) {
  auto fg = d.foreground_window();
  if (!fg || fg->window != t.window) return false;
  auto now = capture_focus_info(d, t.window);
  if (!now || !same_target(*now, t)) return false;
  auto after = d.foreground_window();
  return after && after->window == t.window;
}

Status paste_keeping_clipboard(host::Host& h, const std::string& text,
                               std::optional<platform::WindowRef> target,
                               std::atomic<std::uint64_t>& ignore_seq, const PasteTimings& t) {
  if (!target) return fail(lost_focus_text());
  auto* d = h.platform().desktop;
  // Held until return, including the sleeps, so a second caller waits for the whole paste.
  std::lock_guard paste_lock(g_paste_lock);
  const std::uint64_t bar = h.bar_window();
  if (!d || bar == 0 || target->window == bar || !d->window_alive(*target))
    return fail(lost_focus_text());

  // A modifier that is still held, for example from a hotkey, would join the paste keys and make
  // another shortcut.
  auto ready = [&] { return paste_target_still_focused(*d, *target) && !d->is_modifier_down(); };
  if (!paste_target_still_focused(*d, *target)) {
    // The target is activated only when the bar is in front. If another window has the focus, the
    // paste gives up rather than take it away.
    auto fg = d->foreground_window();
    if (!fg || fg->window != bar) return fail(lost_focus_text());
    (void)d->activate_window(*target);
  }
  // The modifier must also be released within this time, 400 ms by default.
  const auto deadline = Clock::now() + t.focus_wait;
  while (!ready()) {
    if (Clock::now() >= deadline) return fail(lost_focus_text());
    std::this_thread::sleep_for(t.poll);
  }

  auto snapshot = d->clipboard_snapshot();
  if (!snapshot) return fail(preserve_text());
  // Saving the clipboard takes time, so the focus is checked again before the clipboard is
  // changed.
  if (!ready()) return fail(lost_focus_text());
  if (auto put = d->set_clipboard_items({{"text/plain;charset=utf-8", text}}); !put) {
    (void)d->set_clipboard_items(*snapshot);
    return fail(put.error());
  }
  // Read after the write, so it identifies this text; a different number later means someone wrote
  // again.
  const std::uint64_t seq = d->clipboard_sequence();

  Status result;
  if (d->clipboard_is_ours() && d->clipboard_sequence() == seq && ready()) {
    // The target reads the clipboard some time after the keys arrive. Restoring without the pause
    // could paste the old content.
    if (auto sent = d->send_paste_keys(); sent)
      std::this_thread::sleep_for(t.settle);
    else
      result = fail(platform::word(platform::Word::PasteRefused));
  } else {
    result = fail(lost_focus_text());
  }

  // Put the user's clipboard back, unless another program wrote to it meanwhile.
  if (d->clipboard_is_ours() && d->clipboard_sequence() == seq) {
    if (auto back = d->set_clipboard_items(*snapshot); !back) return fail(back.error());
    const std::uint64_t restored = d->clipboard_sequence();
    // Stored only while the clipboard is still ours, since otherwise the number may belong to
    // another program's write.
    if (d->clipboard_is_ours()) ignore_seq.store(restored);
  }
  return result;
}

}  // namespace vantle::shots
