// The AI connections' keys through the module's commands: the address rule,
// the origin binding in the credential store, the secret index and a store
// that fails.
#include <gtest/gtest.h>

#include "ai/module.h"
#include "support/answers.h"
#include "support/fake_host.h"
#include "util/tr.h"

namespace vantle::ai {
namespace {

class AiKeys : public ::testing::Test {
 protected:
  // A new fixture is built for each test, so each starts with a fresh host and has to register the
  // commands again. English is set because the tests compare whole error texts.
  void SetUp() override {
    set_english(true);
    module_->register_commands(host_.dispatcher());
  }
  void TearDown() override { set_english(false); }
  Result<json> call(const std::string& name, const json& args) {
    return test::plain(host_.dispatcher().call(name, args));
  }
  test::FakeHost host_;
  // Declared after host_, so it is built from a live host and destroyed before it.
  std::unique_ptr<host::Module> module_ = make_module(host_);
};

TEST_F(AiKeys, StoreBindCheckAndRemove) {
  EXPECT_EQ(call("ai_has_key", {{"id", "c1"}}).value(), false);
  // A key with no address is refused, because there would be no origin to bind it to.
  EXPECT_EQ(call("ai_set_key", {{"id", "c1"}, {"key", "sk-1"}}).error(),
            "Enter the API address first");
  EXPECT_EQ(
      call("ai_set_key", {{"id", "c1"}, {"key", "sk-1"}, {"baseUrl", "http://example.com/v1"}})
          .error(),
      "The key is sent only over https (plain http — only to this PC)");
  EXPECT_EQ(
      call("ai_set_key", {{"id", "c1"}, {"key", "sk-1"}, {"baseUrl", "not an address"}}).error(),
      "Invalid API address");
  // The key is trimmed, and the address is reduced to its origin: host in lower case, default port
  // 443 and the path /v1 dropped.
  ASSERT_TRUE(
      call("ai_set_key",
           {{"id", "c1"}, {"key", " sk-1 "}, {"baseUrl", "https://API.example.com:443/v1"}}));
  auto stored = host_.fp.credentials.get("Vantle AI", "c1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, R"(vantle-bound-v1:{"origin":"https://api.example.com","secret":"sk-1"})");
  EXPECT_EQ(call("ai_has_key", {{"id", "c1"}}).value(), true);
  std::string index = test::read_file(host_.dir / "secrets.json");
  EXPECT_NE(index.find("\"ai:c1\""), std::string::npos);
  // The index names the entry but must not hold the secret itself.
  EXPECT_EQ(index.find("sk-1"), std::string::npos);

  // A key that is blank after trimming means removal, so the null address is accepted here, though
  // a real key without an address is an error.
  EXPECT_TRUE(call("ai_set_key", {{"id", "c1"}, {"key", "  "}, {"baseUrl", nullptr}}).has_value());
  EXPECT_EQ(call("ai_has_key", {{"id", "c1"}}).value(), false);
  EXPECT_TRUE(
      call("ai_set_key", {{"id", "c2"}, {"key", ""}}).has_value());  // nothing stored: still fine
}

TEST_F(AiKeys, FailingStoreAndBadArguments) {
  ASSERT_TRUE(
      call("ai_set_key", {{"id", "c1"}, {"key", "sk-1"}, {"baseUrl", "https://api.example.com"}}));
  host_.fp.credentials.fail_all("keyring locked");
  // A failing store reads as "no key" here, while saving passes the store's own error text on.
  EXPECT_EQ(call("ai_has_key", {{"id", "c1"}}).value(), false);
  EXPECT_EQ(
      call("ai_set_key", {{"id", "c1"}, {"key", "sk-2"}, {"baseUrl", "https://api.example.com"}})
          .error(),
      "keyring locked");
  EXPECT_EQ(
      call("ai_has_key", json::object()).error(),
      "invalid args `id` for command `ai_has_key`: command ai_has_key missing required key id");
  // A wrong type is reported with the argument, the command and the value found, before the key is
  // used.
  EXPECT_EQ(
      call("ai_set_key", {{"id", "c1"}, {"key", 5}}).error(),
      "invalid args `key` for command `ai_set_key`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace vantle::ai
