#pragma once
// The credential store on Linux: the Secret Service (gnome-keyring, KWallet)
// through libsecret. Items carry the attributes "service" and "account".
// Every call runs on a thread of its own and is given up after a timeout,
// so a locked keyring waiting on an invisible prompt cannot hang a command.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace vantle::shell {

class LibsecretCredentials : public platform::Credentials {
 public:
  explicit LibsecretCredentials(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override;
  Status write(const std::string& service, const std::string& account,
               const std::string& secret) override;
  Status remove(const std::string& service, const std::string& account) override;

  // Starts reading one item now, on a thread of its own, so that the first
  // read of it (the start-up's) finds the answer ready. That read takes the
  // answer once; a write or removal of the item before it drops the answer.
  void prefetch(const std::string& service, const std::string& account);

 private:
  using ReadResult = Result<std::optional<std::string>>;
  struct Early {
    std::string service, account;
    std::shared_future<ReadResult> answer;
  };
  std::optional<std::shared_future<ReadResult>> take_early(const std::string& service,
                                                           const std::string& account);

  std::chrono::milliseconds timeout_;
  // Calls given up on that have not come back yet.
  std::shared_ptr<std::atomic<int>> stuck_;
  std::mutex early_mu_;
  std::optional<Early> early_;
};

}  // namespace vantle::shell
