// The module's commands through the dispatcher, with the fake host, the fake
// credential store and a loopback service.
#include "ai/module.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "ai/models.h"
#include "ai/usage.h"
#include "fake_ai_server.h"
#include "records/tasks.h"
#include "support/fake_host.h"
#include "util/log.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::ai;
using test::Canned;
using test::FakeAiServer;

namespace {

// Members are destroyed in reverse order, so the module goes first, while the server it talks to
// and the host it was built from still exist.
struct ModuleFixture {
  explicit ModuleFixture(Options opt = {}) {
    set_english(true);
    // Set before the module is made, so that a path taken from HOME leads into the temp folder and
    // not to the real user's files.
    setenv("HOME", host.dir.path().c_str(), 1);
    // Keeps a request that gets no answer from holding up the test run for long.
    opt.chat_timeout_s = 5;
    module = make_module(host, std::move(opt));
    module->register_commands(host.dispatcher());
  }
  ~ModuleFixture() { set_english(false); }
  Result<json> call(const std::string& name, json args = json::object()) {
    return host.dispatcher().call(name, args);
  }
  // Replaces the whole connection list with one entry and makes it active, so a second call swaps
  // the first entry out instead of adding to it. in and out are prices per million tokens.
  void use(const std::string& kind, const std::string& model = "m", double in = 0, double out = 0) {
    auto cfg = host.config();
    config::AiConnection c{"local-1", "Local", kind, s.base() + "/v1", model, in, out, "₽"};
    cfg.aiConnections = {c};
    cfg.aiActive = "local-1";
    host.set_config(cfg);
  }
  // Every file under the data folder, as one text.
  std::string all_files() {
    // Used to show that a secret is in no file at all, whichever one it might have leaked into.
    std::string out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host.dir.path()))
      if (e.is_regular_file()) out += test::read_file(e.path());
    return out;
  }
  test::FakeHost host;
  FakeAiServer s;
  std::unique_ptr<host::Module> module;
};

}  // namespace

TEST(AiModule, Keys) {
  ModuleFixture f;
  auto& creds = f.host.fp.credentials;
  EXPECT_EQ(f.call("ai_has_key", {{"id", "c1"}}).value(), false);
  EXPECT_EQ(f.call("ai_set_key", {{"id", "c1"}, {"key", "sk-1"}}).error(),
            "Enter the API address first");
  // A null address is treated like a missing one.
  EXPECT_EQ(f.call("ai_set_key", {{"id", "c1"}, {"key", "sk-1"}, {"baseUrl", nullptr}}).error(),
            "Enter the API address first");
  EXPECT_EQ(
      f.call("ai_set_key", {{"id", "c1"}, {"key", "sk-1"}, {"baseUrl", "http://example.com/v1"}})
          .error(),
      "The key is sent only over https (plain http — only to this PC)");
  // An address with a query is refused even over https.
  EXPECT_EQ(
      f.call("ai_set_key", {{"id", "c1"}, {"key", "sk-1"}, {"baseUrl", "https://x/v1?q"}}).error(),
      "Invalid API address");
  // None of the refused attempts above may have left anything in the store.
  EXPECT_FALSE(creds.get("Vantle AI", "c1"));
  ASSERT_TRUE(
      f.call("ai_set_key",
             {{"id", "c1"}, {"key", " sk-1 "}, {"baseUrl", "https://API.example.com:443/v1"}}));
  EXPECT_EQ(creds.get("Vantle AI", "c1"),
            R"(vantle-bound-v1:{"origin":"https://api.example.com","secret":"sk-1"})");
  EXPECT_EQ(f.call("ai_has_key", {{"id", "c1"}}).value(), true);
  EXPECT_NE(test::read_file(f.host.dir / "secrets.json").find("\"ai:c1\""), std::string::npos);
  // Searches every file under the data folder, not just the index, because the key belongs in the
  // credential store alone.
  EXPECT_EQ(f.all_files().find("sk-1"), std::string::npos);
  ASSERT_TRUE(f.call("ai_set_key", {{"id", "c1"}, {"key", "  "}}));
  EXPECT_EQ(f.call("ai_has_key", {{"id", "c1"}}).value(), false);
  // Removal keeps the entry in the index and marks it as deleted instead of erasing it.
  EXPECT_NE(test::read_file(f.host.dir / "secrets.json").find("\"deleted\": true"),
            std::string::npos);
  EXPECT_TRUE(f.call("ai_set_key", {{"id", "c2"}, {"key", ""}}));  // nothing stored: still fine
  creds.fail_all("keyring locked");
  EXPECT_EQ(f.call("ai_has_key", {{"id", "c1"}}).value(), false);
}

TEST(AiModule, AskNeedsAUsableConnectionAndAPrompt) {
  ModuleFixture f;
  const std::string not_set_up =
      "AI is not set up: add a connection in settings (the “AI” section)";
  EXPECT_EQ(f.call("ai_ask", {{"req", {{"prompt", "hi"}}}}).error(), not_set_up);
  // A model name of blanks counts as not set up, the same as having no connection.
  f.use("openai", "   ");
  EXPECT_EQ(f.call("ai_ask", {{"req", {{"prompt", "hi"}}}}).error(), not_set_up);
  f.use("openai");
  auto missing = f.call("ai_ask", {{"req", {{"tools", true}}}});
  ASSERT_FALSE(missing);
  // The error names the outer argument and also the field missing inside it.
  EXPECT_NE(missing.error().find("`req`"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("missing field `prompt`"), std::string::npos);
  // All the refusals above happen before anything is sent.
  EXPECT_TRUE(f.s.requests().empty());
}

// A stored key is sent, a tool round reads real tasks, usage lands in the
// file, and neither the key nor the authorisation header is written anywhere.
TEST(AiModule, AskEndToEndWithAToolRound) {
  ModuleFixture f;
  f.use("openai", "m", 1, 2);
  // The key is bound to the loopback origin. Plain http is accepted here because the address is
  // this PC.
  ASSERT_TRUE(
      f.call("ai_set_key",
             {{"id", "local-1"}, {"key", "sk-e2e-secret"}, {"baseUrl", f.s.base() + "/v1"}}));
  records::Task t;
  t.text = "Renew the TLS certificate";
  t.created = 1;
  // Saved before the ask, since the list_tasks call in the first reply reads this file.
  ASSERT_TRUE(records::save_tasks_file(f.host.paths().tasks_file, {t}));
  f.s.push(
      {200,
       test::completions_answer(
           "", 100, 10,
           R"([{"id":"a","type":"function","function":{"name":"list_tasks","arguments":"{\"filter\":\"open\"}"}}])")});
  f.s.push({200, test::completions_answer("You have one task.", 200, 20)});
  std::string logged;
  auto old =
      set_log_sink([&](std::string_view, std::string_view m) { logged += std::string(m) + "\n"; });
  auto r = f.call("ai_ask", {{"req", {{"prompt", "what is open?"}, {"tools", true}}}});
  // Queued only after the first ask has used up its two replies, so it answers the second ask. The
  // message repeats the key on purpose, to check that the error text and the log mask it.
  f.s.push({401, R"({"error":{"message":"Incorrect API key provided: sk-e2e-secret"}})"});
  auto bad = f.call("ai_ask", {{"req", {{"prompt", "again"}}}});
  // The sink writes to a local string, so it is taken out before an ASSERT can return.
  set_log_sink(old);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["text"], "You have one task.");
  EXPECT_EQ((*r)["tools"], json::array({"list_tasks"}));
  // Both rounds are paid for: 300 tokens in at 1 and 30 out at 2 per million make 360 / 1,000,000
  // = 0.00036.
  EXPECT_EQ((*r)["cost"], 0.00036);
  auto reqs = f.s.requests();
  // Two requests from the tool round and one from the rejected ask.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-e2e-secret");
  auto second = json::parse(reqs[1].body);
  // The last message of the second request is the tool's result, so the task text there shows that
  // the real file was read.
  EXPECT_NE(
      second["messages"].back()["content"].get<std::string>().find("Renew the TLS certificate"),
      std::string::npos);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "The key was rejected (401). Incorrect API key provided: ***");
  EXPECT_NE(logged.find("ai: The key was rejected"), std::string::npos);
  EXPECT_EQ(logged.find("sk-e2e-secret"), std::string::npos);
  EXPECT_EQ(f.all_files().find("sk-e2e-secret"), std::string::npos);
  auto usage = f.call("ai_usage").value();
  ASSERT_EQ(usage.size(), 1u);
  // Only the two requests of the successful ask are counted; the rejected one adds nothing.
  EXPECT_EQ(usage[0]["requests"], 2);
  EXPECT_EQ(usage[0]["currency"], "₽");
  EXPECT_EQ(f.call("ai_usage_clear").value(), nullptr);
  EXPECT_EQ(f.call("ai_usage").value(), json::array());
}

// Asks answered at the same time are each counted: ai_usage sees them as
// soon as they are answered, and after stop the file holds all of them.
TEST(AiModule, ConcurrentAsksAreAllInTheUsageFileAfterStop) {
  ModuleFixture f;
  f.use("openai", "m", 1, 2);
  // A handler, not a queue, because every request gets the same reply whatever order the threads
  // arrive in.
  f.s.set_handler([](const test::AiRequest&) {
    return Canned{200, test::completions_answer("ok", 100, 10)};
  });
  constexpr int kThreads = 6, kEach = 5;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // A failed ask is simply not counted, and the total is checked on the main thread once all
      // have joined.
      for (int i = 0; i < kEach; ++i)
        if (f.call("ai_ask", {{"req", {{"prompt", "hi"}}}})) ++answered;
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(answered.load(), kThreads * kEach);
  auto shown = f.call("ai_usage").value();
  ASSERT_EQ(shown.size(), 1u);
  // All 30 asks fold into one row, so an update lost between threads would show as a lower number.
  EXPECT_EQ(shown[0]["requests"], kThreads * kEach);
  f.module->stop();
  // Read from disk past the module, which shows that stop() finished the writing: 30 requests and
  // 30 × 100 = 3000 tokens in.
  auto rows = load_ai_usage(f.host.paths().profile_dir);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].requests, std::uint64_t{kThreads * kEach});
  EXPECT_EQ(rows[0].input, std::uint64_t{kThreads * kEach * 100});
  // The row from the file, put in the answer's form, has to match what the command showed before
  // the stop.
  EXPECT_EQ(json(usage_row_json(rows[0])), shown[0]);
}

TEST(AiModule, AttachedScreenshotMustLieInTheScreenshotsFolder) {
  ModuleFixture f;
  f.use("openai");
  auto screens = f.host.paths().screens_dir;
  std::filesystem::create_directories(screens);
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = 4;
  img.height = 2;
  img.format = PNG_FORMAT_RGB;
  // 4 × 2 pixels of three bytes each, 24 bytes in all.
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img), 7);
  ASSERT_TRUE(png_image_write_to_file(&img, (screens / "20250615-120000-000.png").string().c_str(),
                                      0, px.data(), 0, nullptr));
  test::write_file(f.host.dir / "outside.png", "x");
  // Lies in the right folder but is no picture, so it passes the folder rule and fails only on
  // opening.
  test::write_file(screens / "broken.png", "x");
  const std::string refuse = "Choose a PNG file from the screenshots folder";
  EXPECT_EQ(f.call("ai_ask",
                   {{"req", {{"prompt", "?"}, {"image", (f.host.dir / "outside.png").string()}}}})
                .error(),
            refuse);
  // This path begins with the screenshots folder but leads out of it through "..", so comparing
  // the start of the text would not be enough.
  EXPECT_EQ(
      f.call("ai_ask",
             {{"req", {{"prompt", "?"}, {"image", (screens / ".." / "outside.png").string()}}}})
          .error(),
      refuse);
  EXPECT_EQ(
      f.call("ai_ask", {{"req", {{"prompt", "?"}, {"image", (screens / "broken.png").string()}}}})
          .error()
          .rfind("Could not open the image: ", 0),
      0u);
  f.s.push({200, test::completions_answer("a picture")});
  auto ok = f.call(
      "ai_ask",
      {{"req", {{"prompt", "what?"}, {"image", (screens / "20250615-120000-000.png").string()}}}});
  ASSERT_TRUE(ok) << ok.error();
  // Request 0 is the picture's, because the three refused asks sent nothing. Message 0 is the
  // system prompt, and the image is the second part of the user's message.
  auto body = json::parse(f.s.requests().at(0).body);
  auto url = body["messages"][1]["content"][1]["image_url"]["url"].get<std::string>();
  EXPECT_EQ(url.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
}

TEST(AiModule, ModelLists) {
  ModuleFixture f;
  // Entries whose id is missing or not a string are dropped. The rest are sorted without regard to
  // case, with "A" ahead of "a".
  f.s.push(
      {200,
       R"({"data":[{"id":"b"},{"id":"A"},{"id":"a"},{"id":"text-embedding-3"},{"id":5},{"object":"x"}]})"});
  auto r =
      f.call("ai_models", {{"id", "c1"}, {"kind", "openai"}, {"baseUrl", f.s.base() + "/v1/"}});
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> ids;
  for (const auto& m : *r) ids.push_back(m["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "a", "b", "text-embedding-3"}));
  // An embedding model stays in the list, but its name marks it as not for chat.
  EXPECT_EQ((*r)[3]["chat"], false);
  EXPECT_EQ(
      (*r)[0],
      json::parse(
          R"({"id":"A","chat":true,"vision":null,"priceIn":null,"priceOut":null,"currency":null})"));
  auto req = f.s.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  // The slash at the end of the base address must not be doubled in the target.
  EXPECT_EQ(req.target, "/v1/models");
  // No key is stored for c1 yet, so the header is left out rather than sent empty.
  EXPECT_FALSE(req.header("authorization"));

  // The anthropic kind refuses without a key and sends nothing, whereas the openai kind above may
  // list models without one.
  EXPECT_EQ(
      f.call("ai_models", {{"id", "c1"}, {"kind", "anthropic"}, {"baseUrl", f.s.base()}}).error(),
      "Save the key first");
  ASSERT_TRUE(f.call("ai_set_key", {{"id", "c1"}, {"key", "sk-ant"}, {"baseUrl", f.s.base()}}));
  f.s.push({200, R"({"data":[{"id":"claude-x","type":"model"}]})"});
  auto a = f.call("ai_models", {{"id", "c1"}, {"kind", "anthropic"}, {"baseUrl", f.s.base()}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)[0]["vision"], true);
  auto areq = f.s.requests().back();
  // Here the base has no /v1 and the target has it, so for this kind the path is added to the bare
  // origin.
  EXPECT_EQ(areq.target, "/v1/models?limit=100");
  EXPECT_EQ(areq.header("x-api-key"), "sk-ant");
  EXPECT_EQ(areq.header("anthropic-version"), "2023-06-01");

  // A redirect is not followed; it ends as a plain error with its status.
  f.s.push({302, "", "text/plain", 0, {{"Location", "/elsewhere"}}});
  EXPECT_EQ(
      f.call("ai_models", {{"id", "c9"}, {"kind", "openai"}, {"baseUrl", f.s.base()}}).error(),
      "HTTP error 302");
  // Only error.message is shown to the user; the other fields of the body are left out.
  f.s.push({401, R"({"error":{"message":"bad key"},"detail":"ignored"})"});
  EXPECT_EQ(
      f.call("ai_models", {{"id", "c9"}, {"kind", "openai"}, {"baseUrl", f.s.base()}}).error(),
      "The key was rejected (401). bad key");
  // An answer with no data array gives an empty list, not an error.
  f.s.push({200, R"({"object":"list"})"});
  EXPECT_EQ(
      f.call("ai_models", {{"id", "c9"}, {"kind", "openai"}, {"baseUrl", f.s.base()}}).value(),
      json::array());
}

TEST(AiModule, ModelRows) {
  auto row = [](const char* text) { return parse_model_row(json::parse(text), false); };
  // The type given by the service wins over the guess from the name, which alone would say "not
  // chat".
  EXPECT_EQ(row(R"({"id":"x-embed","metadata":{"type":"chat"}})")->at("chat"), true);
  EXPECT_EQ(row(R"({"id":"x-embed"})")->at("chat"), false);
  // Prices come as strings per token and are scaled to a million: 0.000003 becomes 3. The currency
  // is then the dollar.
  auto full = *row(
      R"({"id":"m","architecture":{"input_modalities":["text","image"],"output_modalities":["text"]},
                      "pricing":{"prompt":"0.000003","completion":"0.000015"}})");
  EXPECT_EQ(full["chat"], true);
  EXPECT_EQ(full["vision"], true);
  EXPECT_NEAR(full["priceIn"].get<double>(), 3, 1e-9);
  EXPECT_NEAR(full["priceOut"].get<double>(), 15, 1e-9);
  EXPECT_EQ(full["currency"], "$");
  // With only one of the two metadata prices known, no currency is given.
  EXPECT_EQ(row(R"({"id":"m","metadata":{"prompt_tokens_cost":1}})")->at("currency"), nullptr);
  // Metadata prices are taken as they stand, without scaling, from a number or from a string.
  auto rub =
      *row(R"({"id":"m","metadata":{"prompt_tokens_cost":1.5,"generated_tokens_cost":"2"}})");
  EXPECT_EQ(rub["priceIn"], 1.5);
  EXPECT_EQ(rub["priceOut"], 2.0);
  EXPECT_EQ(rub["currency"], "₽");
  EXPECT_EQ(row(R"({"id":"m","metadata":{"output_modalities":["image"]}})")->at("chat"), false);
  // A row without a string id gives no result at all.
  EXPECT_FALSE(row(R"({"id":5})"));
}

// Per-token prices scaled to a million keep the service's own precision: the
// shown price is the exact decimal, never the binary product's noise.
TEST(AiModule, PerMillionPricesKeepTheServicesPrecision) {
  // Comparing the dumped text is stricter than a tolerance: a last digit that is off would show.
  // Whole numbers are written with ".0", so 3 is expected as "3.0".
  struct Case {
    const char* per_token;
    const char* per_million;  // as the answer's JSON writes it
  };
  for (auto c : {Case{R"("0.0000002")", "0.2"}, Case{R"("0.00000007")", "0.07"},
                 Case{R"("0.0000011")", "1.1"}, Case{R"("0.000003")", "3.0"},
                 Case{R"("2e-7")", "0.2"}, Case{"2e-7", "0.2"}, Case{"0.0000006", "0.6"},
                 Case{R"("0.0000000375")", "0.0375"}, Case{R"("0")", "0.0"}}) {
    // per_token is put in as raw JSON, so its own quotes decide whether the price arrives as a
    // string or as a number; both forms, with and without an exponent, must give the same text.
    std::string entry =
        std::string(R"({"id":"m","pricing":{"prompt":)") + c.per_token + R"(,"completion":"0"}})";
    auto row = parse_model_row(json::parse(entry), false);
    ASSERT_TRUE(row) << c.per_token;
    EXPECT_EQ(row->at("priceIn").dump(), c.per_million) << c.per_token;
  }
}

TEST(AiModule, ConnectionTestAnswersEightyCharacters) {
  ModuleFixture f;
  f.s.push({200, test::completions_answer(std::string(200, 'w'))});
  // The connection comes with the call and is not in the settings, so one can be tried before it
  // is saved.
  json conn = {{"id", "new-1"}, {"kind", "openai"}, {"baseUrl", f.s.base()}, {"model", "m"}};
  // The 200-character answer is cut to its first 80.
  EXPECT_EQ(f.call("ai_test", {{"conn", conn}}).value(), std::string(80, 'w'));
  auto body = json::parse(f.s.requests().at(0).body);
  EXPECT_EQ(body["messages"][0]["content"], "Reply with one short word.");
  EXPECT_EQ(body["messages"][1]["content"], "ping");
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(f.call("ai_test", {{"conn", {{"priceIn", "3"}}}}));
}
