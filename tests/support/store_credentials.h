#pragma once
// The credential store the config suites write through: the in-memory fake,
// or in the Windows build the real Credential Manager (under Wine), which
// then also answers get() and forgets what the suite wrote when it ends.
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "support/fakes.h"
#ifdef VANTLE_TEST_WIN_CREDENTIALS
#include "platform/windows/credentials.h"
#endif

namespace vantle::test {

#ifdef VANTLE_TEST_WIN_CREDENTIALS
class StoreCredentials : public vantle::win::WinCredentials {
 public:
  ~StoreCredentials() override {
    for (auto& [service, account] : written_) (void)remove(service, account);
  }
  Status write(const std::string& service, const std::string& account,
               const std::string& secret) override {
    written_.emplace(service, account);
    return WinCredentials::write(service, account, secret);
  }
  std::optional<std::string> get(const std::string& service, const std::string& account) {
    auto r = read(service, account);
    return r ? *r : std::nullopt;
  }

 private:
  std::set<std::pair<std::string, std::string>> written_;
};
#else
using StoreCredentials = FakeCredentials;
#endif

}  // namespace vantle::test
