#pragma once
// The tray icon on Windows: Shell_NotifyIconW with a hidden window of its
// own; its menu opens on a click of either button (a left click runs the
// activate handler instead when one is set). The icon comes back when
// Explorer restarts.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantle::win {

class MessageThread;

class WinTray final : public platform::Tray {
 public:
  explicit WinTray(std::string tooltip = "Vantle");
  ~WinTray() override;
  void set_menu(const std::vector<platform::TrayItem>& items) override;
  void on_item(std::function<void(const std::string& id)> cb) override;
  void on_activate(std::function<void()> cb) override;

  // Whether the shell shows the icon (Shell_NotifyIconW took it).
  bool shown();
  // The window that receives the icon's messages, and the message the shell
  // sends it for clicks on the icon.
  void* window();
  static unsigned callback_message();

 private:
  void add_icon();
  void show_menu();

  std::string tooltip_;
  std::unique_ptr<MessageThread> thread_;
  unsigned taskbar_created_ = 0;
  // Touched on the tray's thread only.
  std::vector<platform::TrayItem> items_;
  bool added_ = false;
  std::mutex mu_;
  std::function<void(const std::string&)> item_cb_;  // under mu_
  std::function<void()> activate_cb_;                // under mu_
};

}  // namespace vantle::win
