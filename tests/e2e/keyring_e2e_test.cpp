// The real program with the real credential store: an AI key stored through
// a private gnome-keyring survives a restart and is listed in secrets.json;
// with no Secret Service on the bus the same command answers a clear text
// at once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "e2e/harness.h"

namespace vantle::e2e {
namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const json kSetKey = {
    {"id", "c1"}, {"key", "sk-e2e-secret"}, {"baseUrl", "https://api.example.com/v1"}};

TEST(KeyringE2E, StoredKeyIsIndexedAndSurvivesARestart) {
  Session session;
  Scratch keyring_home, data;
  Child keyring = start_keyring(session, keyring_home.path());
  {
    App app(session, VANTLE_PROGRAM, {}, data.path());
    app.start();
    EXPECT_EQ(app.call("ai_has_key", {{"id", "c1"}}), (json{{"ok", false}}));
    ASSERT_EQ(app.call("ai_set_key", kSetKey), (json{{"ok", nullptr}}));
    EXPECT_EQ(app.call("ai_has_key", {{"id", "c1"}}), (json{{"ok", true}}));
  }
  std::string index = read_text(data.path() / "secrets.json");
  EXPECT_NE(index.find("\"ai:c1\""), std::string::npos) << index;
  EXPECT_EQ(index.find("sk-e2e-secret"), std::string::npos) << index;

  App again(session, VANTLE_PROGRAM, {}, data.path());
  again.start();
  EXPECT_EQ(again.call("ai_has_key", {{"id", "c1"}}), (json{{"ok", true}}));
  // A blank key removes it again.
  ASSERT_EQ(again.call("ai_set_key", {{"id", "c1"}, {"key", "  "}, {"baseUrl", nullptr}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(again.call("ai_has_key", {{"id", "c1"}}), (json{{"ok", false}}));
}

TEST(KeyringE2E, NoSecretServiceAnswersAClearTextWithinTheGuard) {
  Session session(false, "1920x1080x24", /*bus_activation=*/false);
  App app(session, VANTLE_PROGRAM);
  app.start();
  auto t0 = std::chrono::steady_clock::now();
  json r = app.call("ai_set_key", kSetKey);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(
      r,
      (json{{"err",
             "Couldn't access platform secure storage: no Secret Service (such as GNOME Keyring or "
             "KWallet) is running on the session bus"}}));
  EXPECT_LT(took, 10s);  // the credential calls' own time guard
  EXPECT_EQ(app.call("ai_has_key", {{"id", "c1"}}), (json{{"ok", false}}));
  EXPECT_FALSE(fs::exists(app.data_dir() / "secrets.json") &&
               read_text(app.data_dir() / "secrets.json").find("ai:c1") != std::string::npos);
}

}  // namespace
}  // namespace vantle::e2e
