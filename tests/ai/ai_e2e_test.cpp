// The real program with a private keyring: a key typed into the AI settings
// lands in the credential store and is sent by an ask to a loopback service;
// after a failing and a succeeding ask, no key is in the log, stderr or any
// file of the data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "fake_ai_server.h"

using namespace vantle::e2e;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const std::string kKey = "sk-e2e-Zq81xKEYVALUE";

// Opens the settings, the connection's editor, types the key and saves it;
// answers the editor's message.
const std::string kSaveKeyInSettings = std::string(kPageBasics) + R"JS(
  if ($(".pill")?.dataset.state !== "expanded") window.__VANTLE__.emit("vantle-toggle", null);
  await until(() => $(".pill")?.dataset.state === "expanded");
  (await until(() => $('[aria-label="Настройки"], [aria-label="Settings"]'))).click();
  await until(() => $(".ai-conn-text"));
  $(".ai-conn-text").click();
  const input = await until(() => $(".ai-editor input[type=password]"));
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, KEY);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  const save = input.closest(".editor-row").querySelector("button");
  await until(() => !save.disabled);
  save.click();
  return (await until(() => $(".ai-editor .ai-ok"))).textContent;
)JS";

}  // namespace

TEST(AiE2E, SavedKeyIsUsedAndNeverWrittenOut) {
  Session session;
  Scratch scratch;
  vantle::test::FakeAiServer service;
  App app(session, VANTLE_PROGRAM, {}, scratch.path() / "data");
  // The keyring the program's credential calls reach, on the test's own bus.
  auto env = session.env(app.home());
  env.erase("DISPLAY");
  fs::create_directories(app.home() / "run");
  Child keyring(
      {"sh", "-c",
       "printf pw | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
      env, scratch.path() / "keyring.log");
  for (int i = 0; i < 100; ++i) {
    if (session
            .tool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                   "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                   "string:org.freedesktop.secrets"})
            .out.find("boolean true") != std::string::npos)
      break;
    std::this_thread::sleep_for(100ms);
  }
  app.start();

  json cfg = app.call("get_config")["ok"];
  ASSERT_TRUE(cfg.is_object());
  cfg["aiConnections"] = json::array({{{"id", "local-1"},
                                       {"name", "Loopback"},
                                       {"kind", "openai"},
                                       {"baseUrl", service.base() + "/v1"},
                                       {"model", "m"},
                                       {"priceIn", 0},
                                       {"priceOut", 0},
                                       {"currency", ""}}});
  cfg["aiActive"] = "local-1";
  ASSERT_TRUE(app.call("save_config", {{"cfg", cfg}}).contains("ok")) << app.stderr_text();
  ASSERT_TRUE(app.wait_page());
  std::string script = kSaveKeyInSettings;
  script.replace(script.find("KEY);"), 3, json(" " + kKey + " ").dump());
  json saved = app.raw(json{{"js", script}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump() << app.stderr_text();
  EXPECT_TRUE(saved["ok"] == "Ключ сохранён в связке ключей рабочего стола (Secret Service)" ||
              saved["ok"] == "The key is saved in the desktop keyring (Secret Service)")
      << saved.dump();
  EXPECT_EQ(app.call("ai_has_key", {{"id", "local-1"}})["ok"], true);
  // In the keyring itself (the service name carries the data folder's mark),
  // trimmed and bound to the service's origin.
  auto stored = session.tool({"secret-tool", "search", "--all", "account", "local-1"});
  EXPECT_NE(stored.out.find("\nsecret = vantle-bound-v1:{\"origin\":\"" + service.base() +
                            "\",\"secret\":\"" + kKey + "\"}\n"),
            std::string::npos)
      << stored.out;
  EXPECT_NE(stored.out.find("\nattribute.service = Vantle AI"), std::string::npos) << stored.out;

  service.push({401, R"({"error":{"message":"Incorrect API key provided: )" + kKey + R"("}})"});
  json bad = app.call("ai_ask", {{"req", {{"prompt", "first"}}}});
  ASSERT_TRUE(bad.contains("err")) << bad.dump();
  EXPECT_EQ(bad["err"].get<std::string>().find(kKey), std::string::npos);
  service.push({200, vantle::test::completions_answer("pong", 3, 1)});
  json good = app.call("ai_ask", {{"req", {{"prompt", "second"}}}});
  ASSERT_TRUE(good.contains("ok")) << good.dump();
  EXPECT_EQ(good["ok"]["text"], "pong");

  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) EXPECT_EQ(r.header("authorization"), "Bearer " + kKey);

  // The usage file is written in the background right after the answer.
  for (int i = 0; i < 500 && !fs::exists(app.data_dir() / "ai-usage.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app.stderr_text().find(kKey), std::string::npos);
  bool saw_log = false;
  for (const auto& e : fs::recursive_directory_iterator(app.data_dir())) {
    if (!e.is_regular_file()) continue;
    std::string text = slurp(e.path());
    EXPECT_EQ(text.find(kKey), std::string::npos) << e.path();
    if (e.path().filename() == "vantle.log") {
      saw_log = true;
      EXPECT_NE(text.find("ai: "), std::string::npos);
    }
  }
  EXPECT_TRUE(saw_log);
  EXPECT_TRUE(fs::exists(app.data_dir() / "ai-usage.json"));
}
