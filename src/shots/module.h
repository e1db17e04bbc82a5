#pragma once
// Screenshots, text recognition and paste as a module of the application,
// and the services other parts of the program call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/module.h"
#include "platform/platform.h"
#include "util/result.h"

namespace vantle::shots {

std::unique_ptr<host::Module> make_module(host::Host& h);

// The screenshot hotkey: starts a capture through the module made last
// (nothing happens when there is none).
void start_snipping_tool();

// Remembers the foreground window as the paste target, unless it is the bar
// (then the earlier target stays and `store` is not called).
void remember_paste_target(host::Host& h);
void remember_paste_target(platform::Desktop* d, std::uint64_t bar_window,
                           const std::function<void(std::optional<platform::WindowRef>)>& store);
// The focused control of `window`, when that window has the focus.
std::optional<platform::WindowRef> capture_focus_info(platform::Desktop& d, std::uint64_t window);
// Pastes `text` into `target` keeping the clipboard. Blocks for up to about a
// second: call it from a worker thread, never the UI thread.
Status run_paste(host::Host& h, const std::string& text, std::optional<platform::WindowRef> target);

// The bytes of a screenshot named by the page, checked as every shots
// command checks it (only a PNG file directly in the screenshots folder).
Result<std::string> read_shot_file(const std::filesystem::path& screens_dir,
                                   const std::string& given);

}  // namespace vantle::shots
