#pragma once
// The shell's event loop on Windows: the thread that makes the loop owns it
// and runs its messages with run(); work posted from any thread runs there.
#include <windows.h>

#include <functional>

#include "platform/platform.h"

namespace vantle::win {

class WinUiLoop final : public platform::UiLoop {
 public:
  WinUiLoop();  // on the thread that will run the loop
  ~WinUiLoop() override;
  void post(std::function<void()> fn) override;
  bool on_ui_thread() const override;
  // Handles messages until quit(); answers quit's code.
  int run();
  void quit(int code);

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  DWORD thread_;
  HWND hwnd_ = nullptr;
};

}  // namespace vantle::win
