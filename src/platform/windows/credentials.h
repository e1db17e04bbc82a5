#pragma once
// The credential store on Windows: generic credentials of the Credential
// Manager, one per (service, account), target name "<account>.<service>",
// user name the account. The value is kept as UTF-16 text, as the
// Credential Manager's own tools show it.
#include "platform/platform.h"

namespace vantle::win {

class WinCredentials : public platform::Credentials {
 public:
  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override;
  Status write(const std::string& service, const std::string& account,
               const std::string& secret) override;
  Status remove(const std::string& service, const std::string& account) override;

  static std::string target_name(const std::string& service, const std::string& account);
};

}  // namespace vantle::win
