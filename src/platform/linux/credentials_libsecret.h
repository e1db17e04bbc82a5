#pragma once
// The credential store on Linux: the Secret Service (gnome-keyring, KWallet)
// through libsecret. Items carry the attributes "service" and "account".
// Every call runs on a thread of its own and is given up after a timeout,
// so a locked keyring waiting on an invisible prompt cannot hang a command.
#include <atomic>
#include <chrono>
#include <memory>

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

 private:
  std::chrono::milliseconds timeout_;
  // Calls given up on that have not come back yet.
  std::shared_ptr<std::atomic<int>> stuck_;
};

}  // namespace vantle::shell
