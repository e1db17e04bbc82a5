#pragma once
// The desktop on Windows: pointer and keys, the foreground window and its
// focused control, synthetic Ctrl+V, the clipboard (text, pictures, every
// format kept for putting back), open, reveal and the recycle bin.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace vantle::win {

class MessageThread;

// Opens a file, folder or address with the handler the system has for it;
// the system's text when there is none (it shows no message of its own).
Status shell_open(const std::string& path_or_uri);

// The clipboard format other programs register for PNG pictures.
unsigned png_clipboard_format();

class WinDesktop final : public platform::Desktop {
 public:
  WinDesktop();
  ~WinDesktop() override;

  platform::Point cursor_position() override;
  bool is_mouse_button_down() override;
  bool is_modifier_down() override;
  std::optional<platform::WindowRef> foreground_window() override;
  Status activate_window(const platform::WindowRef& w) override;
  Status send_paste_keys() override;
  Result<std::optional<std::string>> clipboard_text() override;
  Status set_clipboard_text(const std::string& text) override;
  std::uint64_t clipboard_sequence() override;
  Status open(const std::string& path_or_uri) override;
  Status reveal(const std::string& path) override;
  Status move_to_trash(const std::string& path) override;
  std::string ui_language() override;
  Result<std::optional<platform::ClipboardItem>> clipboard_image() override;
  Result<platform::ClipboardItems> clipboard_snapshot() override;
  Status set_clipboard_items(const platform::ClipboardItems& items) override;
  bool clipboard_is_ours() override;
  bool window_alive(const platform::WindowRef& w) override;

  // Called on a thread of its own after every change of the clipboard (the
  // system's clipboard format listener), this program's writes included.
  void on_clipboard_change(std::function<void()> cb);

 private:
  std::unique_ptr<MessageThread> owner_;  // owns what we put on the clipboard
  std::mutex cb_mu_;
  std::function<void()> change_cb_;
};

}  // namespace vantle::win
