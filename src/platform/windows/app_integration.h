#pragma once
// Single instance, start at login, file and folder dialogs, quit and restart
// on Windows. One instance per user: a named mutex with the user's SID in its
// name; a second start finds the first one's message window and hands its
// arguments and folder over with WM_COPYDATA. Start at login is the per-user
// Run key.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/text.h"

namespace vantle::win {

class MessageThread;

// This user's SID as text ("S-1-5-..."); "user" when the token cannot be read.
std::string current_user_sid();

struct AppIntegrationOptions {
  std::string instance_name = "Vantle";
  std::string run_value = "Vantle";  // the value's name under the Run key
  std::string exe;                   // empty: this program
  platform::UiLoop* ui = nullptr;    // where the second-start callback runs
};

class WinAppIntegration final : public platform::AppIntegration {
 public:
  explicit WinAppIntegration(AppIntegrationOptions options = {});
  ~WinAppIntegration() override;

  // Takes the instance for this user: true in the first start, false when
  // another process holds it. The first start then answers second starts.
  Result<bool> claim_instance();
  // In a second start: hands the arguments and the working folder to the
  // first one and lets it take the foreground. Waits up to `timeout` for the
  // first start's window (it may itself still be starting).
  Status signal_first(const std::vector<std::string>& args, const std::string& cwd,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The second start's request as the first one receives it.
  void on_second_instance_request(
      std::function<void(std::vector<std::string> args, std::string cwd)> cb);

  void on_second_instance(std::function<void()> cb) override;
  Status set_autostart(bool enabled) override;
  Result<bool> autostart_enabled() override;
  Result<std::optional<std::string>> pick_folder(const std::string& title) override;
  Result<std::optional<std::string>> pick_file(const std::string& title,
                                               const std::vector<std::string>& patterns) override;
  void quit(int code) override;
  void restart() override;

  // The per-user name of the instance's mutex and window.
  std::string instance_key() const;

 private:
  void received(std::vector<std::string> args, std::string cwd);
  std::string exe_path() const;
  void release_instance();

  AppIntegrationOptions opt_;
  Handle mutex_;
  std::unique_ptr<MessageThread> window_;
  std::mutex cb_mu_;
  std::function<void(std::vector<std::string>, std::string)> request_cb_;
  std::function<void()> second_cb_;
};

}  // namespace vantle::win
