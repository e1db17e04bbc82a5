#pragma once
// The paste target (the window the user typed in before the bar took the
// focus) and the paste itself: text on the clipboard, Ctrl+V into the target,
// the previous clipboard put back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/host.h"
#include "platform/platform.h"

namespace vantle::shots {

// The focused control of `window`, when that window has the focus.
std::optional<platform::WindowRef> capture_focus_info(platform::Desktop& d, std::uint64_t window);
// Replaces the remembered target with the foreground window's, unless that is the bar.
void remember_paste_target(host::Host& h);
void remember_paste_target(platform::Desktop* d, std::uint64_t bar_window,
                           const std::function<void(std::optional<platform::WindowRef>)>& store);
bool paste_target_still_focused(platform::Desktop& d, const platform::WindowRef& t);

// "The paste window or field lost focus. Select the field and try again"
std::string lost_focus_text();

struct PasteTimings {
  std::chrono::milliseconds focus_wait{400};
  std::chrono::milliseconds poll{10};
  std::chrono::milliseconds settle{600};  // for the target to read the clipboard
};

// Blocking: run it off the UI thread. One paste at a time in the process.
// `ignore_seq` receives the sequence number of the restored clipboard.
Status paste_keeping_clipboard(host::Host& h, const std::string& text,
                               std::optional<platform::WindowRef> target,
                               std::atomic<std::uint64_t>& ignore_seq, const PasteTimings& t = {});

}  // namespace vantle::shots
