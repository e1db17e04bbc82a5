// Account folder name and device identity.
#include "sync/identity.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/words.h"
#include "sync/crypto.h"

namespace vantle::sync {
namespace {

// Pins the rules that turn a server and an email into an account folder name, and those that pick
// a device's id and name. Spellings of one account are compared with a single known digest, or
// with one computed directly by sha256_hex over the cleaned parts. The device test changes
// COMPUTERNAME for the whole process, so it clears the variable before it starts and again at its
// end.
constexpr const char* kKnown = "2293a7eb3ad1cb49edc62deec4855a550524632f2b6be3df4727f61255a5f90c";

TEST(SyncIdentity, AccountFolderIdKnownAnswer) {
  // SHA-256 of "https://sync.example.com", one zero byte, "user@example.com".
  EXPECT_EQ(account_folder_id("https://sync.example.com", "user@example.com"), kKnown);
  EXPECT_EQ(account_folder_id("https://sync.example.com", "пользователь@пример.рф"),
            "790155797a3bbd745375b590bb09eb21304daedf049c39ad21ce025ee6fbf1b9");
}

TEST(SyncIdentity, AccountFolderIdNormalisesBlanksSlashesAndEmailCase) {
  // Blanks include U+00A0 and U+2003, not just ASCII ones. The outer blanks must go before the
  // slashes, since "///  " ends in spaces.
  const std::pair<const char*, const char*> same[] = {
      {"  https://sync.example.com///  ", "user@example.com"},
      {"https://sync.example.com/", "  USER@Example.COM \t"},
      {"\u00a0https://sync.example.com\u2003", "User@Example.com\n"},
  };
  for (auto [server, email] : same)
    EXPECT_EQ(account_folder_id(server, email), kKnown) << server << " " << email;
  EXPECT_EQ(account_folder_id("https://sync.example.com", "ПОЛЬЗОВАТЕЛЬ@ПРИМЕР.РФ"),
            account_folder_id("https://sync.example.com", "пользователь@пример.рф"));
  // The server keeps its letter case; a backslash is not a slash.
  EXPECT_NE(account_folder_id("https://Sync.example.com", "user@example.com"), kKnown);
  EXPECT_NE(account_folder_id("https://sync.example.com\\", "user@example.com"), kKnown);
  // The separator is exactly one zero byte.
  EXPECT_EQ(sha256_hex(std::string("https://sync.example.com\0user@example.com", 41)), kKnown);
  EXPECT_NE(sha256_hex("https://sync.example.com user@example.com"), kKnown);
  // Joined without a separator, characters could move between server and email and still give the
  // same digest.
  EXPECT_NE(sha256_hex("https://sync.example.comuser@example.com"), kKnown);
}

TEST(SyncIdentity, AccountFolderIdNamesDevelopmentEntries) {
  EXPECT_EQ(account_folder_id("/tmp/data/", "dev"), account_folder_id(" /tmp/data", "dev"));
  // The explicit length, 9 + 1 + 3 = 13, keeps the text after the zero byte; a plain literal would
  // end at "/tmp/data".
  EXPECT_EQ(account_folder_id("/tmp/data", "dev"), sha256_hex(std::string("/tmp/data\0dev", 13)));
  EXPECT_EQ(account_folder_id("/tmp/data", "dev").size(), 64u);
}

TEST(SyncIdentity, ServerAddressKeepsItsCaseLosesBlanksAndSlashes) {
  EXPECT_EQ(normalize_server_address(" https://H:8443/v/// "), "https://H:8443/v");
  EXPECT_EQ(normalize_server_address("\u3000https://h\\\u2029"), "https://h\\");
}

TEST(SyncIdentity, DeviceIdentityPrefersTheDataDirectoryId) {
  ::unsetenv("COMPUTERNAME");
  // Without COMPUTERNAME the system names the device (the host name on Linux).
  const std::string own = platform::default_device_name();
  EXPECT_EQ(device_identity("aaaa", "bbbb"), (DeviceIdentity{"aaaa", own}));
  // The second id counts only when the first is empty.
  EXPECT_EQ(device_identity("", "bbbb"), (DeviceIdentity{"bbbb", own}));
  ::setenv("COMPUTERNAME", "WORKSTATION-7", 1);
  EXPECT_EQ(device_identity("aaaa", "").name, "WORKSTATION-7");
  ::unsetenv("COMPUTERNAME");
}

TEST(SyncIdentity, DeviceNameNeedsValidText) {
  EXPECT_EQ(device_name_from(std::nullopt, "host-1"), "host-1");
  EXPECT_EQ(device_name_from("ПК-Офис", "host-1"), "ПК-Офис");
  EXPECT_EQ(device_name_from(std::string_view("bad\xff"), "host-1"), "host-1");
  // An empty name is valid text and is kept; only an absent or malformed one falls back.
  EXPECT_EQ(device_name_from("", "host-1"), "");
}

}  // namespace
}  // namespace vantle::sync
