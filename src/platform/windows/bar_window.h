#pragma once
// The bar window on Windows: a borderless, layered, top-most tool window
// (no taskbar button) on a thread of its own, per-monitor DPI aware. Clicks
// go through it (WS_EX_TRANSPARENT) while no input rectangle is set.
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace vantle::win {

class MessageThread;

class WinBarWindow final : public platform::BarWindow {
 public:
  explicit WinBarWindow(platform::Size initial = {700, 64});
  ~WinBarWindow() override;

  platform::Point outer_position() override;
  platform::Size outer_size() override;
  void set_position(platform::Point p) override;
  void set_size(platform::Size s) override;
  double scale_factor() override;
  std::vector<platform::Monitor> monitors() override;
  std::optional<platform::Monitor> current_monitor() override;
  std::optional<platform::Monitor> primary_monitor() override;
  void show() override;
  void focus() override;
  void set_input_region(std::optional<platform::Rect> r) override;
  std::uint64_t native_handle() override;

  // The thread that owns the window (what a view inside it must run on).
  MessageThread& thread() { return *thread_; }

 private:
  std::unique_ptr<MessageThread> thread_;
  std::mutex mu_;
  std::optional<platform::Rect> input_;  // under mu_
};

}  // namespace vantle::win
