// The Credential Manager under Wine: entries by service and account, their
// target and user names, values as text, and a missing entry.
#include "platform/windows/credentials.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include "platform/windows/text.h"

namespace vantle::win {
namespace {

// The entries this suite makes are gone before and after it.
class WinCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  void clear() {
    for (auto& [service, account] : pairs) ASSERT_TRUE(store.remove(service, account));
  }
  WinCredentials store;
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Vantle Mail", "m-1"},     {"Vantle AI", "c-1"},       {"Vantle Voice", "groq"},
      {"Vantle Sync", "session"}, {"Vantle AI (dev)", "c-1"}, {"Vantle AI", "ключ"}};
};

TEST_F(WinCredentialsTest, StoresReadsAndRemovesByServiceAndAccount) {
  for (auto& [service, account] : pairs) {
    auto r = store.read(service, account);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r) << service;
  }
  ASSERT_TRUE(store.write("Vantle AI", "c-1",
                          "vantle-bound-v1:{\"origin\":\"https://a\",\"secret\":\"k\"}"));
  ASSERT_TRUE(store.write("Vantle AI (dev)", "c-1", "dev"));
  ASSERT_TRUE(store.write("Vantle Mail", "m-1", "пароль ü 😀"));
  ASSERT_TRUE(store.write("Vantle Voice", "groq", ""));
  ASSERT_TRUE(store.write("Vantle AI", "ключ", "k2"));
  EXPECT_EQ(
      store.read("Vantle AI", "c-1").value(),
      std::optional<std::string>("vantle-bound-v1:{\"origin\":\"https://a\",\"secret\":\"k\"}"));
  EXPECT_EQ(store.read("Vantle AI (dev)", "c-1").value(), std::optional<std::string>("dev"));
  EXPECT_EQ(store.read("Vantle Mail", "m-1").value(), std::optional<std::string>("пароль ü 😀"));
  EXPECT_EQ(store.read("Vantle Voice", "groq").value(), std::optional<std::string>(""));
  EXPECT_EQ(store.read("Vantle AI", "ключ").value(), std::optional<std::string>("k2"));
  EXPECT_FALSE(store.read("Vantle Mail", "c-1").value());

  ASSERT_TRUE(store.write("Vantle AI", "c-1", "second"));
  EXPECT_EQ(store.read("Vantle AI", "c-1").value(), std::optional<std::string>("second"));
  ASSERT_TRUE(store.remove("Vantle AI", "c-1"));
  EXPECT_FALSE(store.read("Vantle AI", "c-1").value());
  EXPECT_TRUE(store.remove("Vantle AI", "c-1"));  // missing counts as removed
  EXPECT_EQ(store.read("Vantle AI (dev)", "c-1").value(), std::optional<std::string>("dev"));
}

// Other tools see a generic credential "<account>.<service>" for the account,
// holding the value as UTF-16.
TEST_F(WinCredentialsTest, GenericCredentialAsOtherToolsSeeIt) {
  ASSERT_TRUE(store.write("Vantle Sync", "session", "{\"a\":1}"));
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(L"session.Vantle Sync", CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(std::wstring(cred->UserName), L"session");
  EXPECT_EQ(
      std::wstring(reinterpret_cast<wchar_t*>(cred->CredentialBlob), cred->CredentialBlobSize / 2),
      L"{\"a\":1}");
  CredFree(cred);

  // A value another tool stored with an odd byte count is no text.
  CREDENTIALW odd{};
  odd.Type = CRED_TYPE_GENERIC;
  std::wstring target = L"groq.Vantle Voice";
  odd.TargetName = target.data();
  BYTE bytes[3] = {'a', 0, 'b'};
  odd.CredentialBlob = bytes;
  odd.CredentialBlobSize = 3;
  odd.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&odd, 0));
  EXPECT_FALSE(store.read("Vantle Voice", "groq"));
}

TEST_F(WinCredentialsTest, TooLongValueIsRefusedAndNothingChanges) {
  ASSERT_TRUE(store.write("Vantle Sync", "session", "old"));
  auto r = store.write("Vantle Sync", "session", std::string(1281, 'x'));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("too long"), std::string::npos) << r.error();
  EXPECT_EQ(store.read("Vantle Sync", "session").value(), std::optional<std::string>("old"));
  auto longest = store.write("Vantle Sync", "session", std::string(1280, 'x'));
  EXPECT_TRUE(longest) << longest.error();
}

}  // namespace
}  // namespace vantle::win
