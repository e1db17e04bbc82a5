// The loopback service's exchange and long poll behave as the device expects
// of the real service: echoes with device id and revision, paging with
// `more`, one epoch per data set, refusals as 401 / 400 / 507.
#include "support/sync_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "sync/client.h"

namespace vantle::sync {
namespace {

using test::SyncServer;
using namespace std::chrono_literals;

class SyncServerExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sync_http_agent(server.url(), std::nullopt, ClientOptions{2000ms, 5000ms});
    RegisterReq reg{email,   "auth", new_kdf(),      "vk",        new_kdf(),
                    "rauth", "rvk",  {"dev-a", "A"}, std::nullopt};
    auto s = register_account(*c, reg);
    ASSERT_TRUE(s);
    token = s->token;
  }
  SyncClient client(std::optional<std::string> t) {
    return std::move(*sync_http_agent(server.url(), std::move(t), ClientOptions{2000ms, 5000ms}));
  }
  // POST /v1/sync; the parsed answer or the HTTP status as an error.
  std::expected<json, std::uint16_t> exchange(const json& body, std::optional<std::string> t = {}) {
    auto c = client(t ? t : token);
    auto o = c.send("POST", "/v1/sync", body.dump());
    if (o.status != 200) return std::unexpected(o.status);
    return json::parse(o.body);
  }
  static json change(const std::string& coll, const std::string& id, std::int64_t updated,
                     const char* blob = "YmxvYg==") {
    return json{{"collection", coll}, {"id", id},     {"updated", updated}, {"deleted", false},
                {"blob", blob},       {"device", ""}, {"revision", 0}};
  }
  SyncServer server;
  std::string email = "x@y.z";
  std::string token;
};

TEST_F(SyncServerExchange, UploadsComeBackWithDeviceAndRevision) {
  json body{{"cursor", 0}, {"changes", {change("tasks", "t1", 5), change("snippets", "s1", 6)}}};
  auto r = exchange(body);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["cursor"], 2);
  EXPECT_EQ((*r)["more"], false);
  ASSERT_TRUE((*r)["epoch"].is_string());
  EXPECT_EQ((*r)["epoch"], *server.epoch(email));
  ASSERT_EQ((*r)["changes"].size(), 2u);
  const auto& echo = (*r)["changes"][0];
  EXPECT_EQ(echo["device"], "dev-a");
  EXPECT_EQ(echo["collection"], "tasks");
  EXPECT_EQ(echo["updated"], 5);
  EXPECT_EQ(echo["blob"], "YmxvYg==");
  EXPECT_EQ(echo["revision"], 1);
  EXPECT_EQ((*r)["changes"][1]["revision"], 2);

  // A newer version replaces the older one in the stream.
  json again{{"cursor", 2}, {"changes", {change("tasks", "t1", 9)}}, {"epoch", (*r)["epoch"]}};
  auto r2 = exchange(again);
  ASSERT_TRUE(r2);
  EXPECT_EQ((*r2)["cursor"], 3);
  ASSERT_EQ((*r2)["changes"].size(), 1u);
  EXPECT_EQ((*r2)["changes"][0]["revision"], 3);
  auto stored = server.stored_changes(email);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["id"], "s1");
  EXPECT_EQ(stored[1]["updated"], 9);
}

TEST_F(SyncServerExchange, PagesWithMore) {
  server.set_page_size(2);
  for (int i = 0; i < 5; ++i)
    server.inject_change(email, change("hosts", "h" + std::to_string(i), i), "dev-b");
  std::int64_t cursor = 0;
  std::vector<std::string> ids;
  bool more = true;
  int pages = 0;
  while (more) {
    auto r = exchange(json{{"cursor", cursor}, {"changes", json::array()}});
    ASSERT_TRUE(r);
    for (const auto& c : (*r)["changes"]) ids.push_back(c["id"]);
    cursor = (*r)["cursor"];
    more = (*r)["more"];
    ++pages;
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(ids, (std::vector<std::string>{"h0", "h1", "h2", "h3", "h4"}));
  EXPECT_EQ(cursor, server.head_cursor(email));
}

TEST_F(SyncServerExchange, AnotherEpochStartsOver) {
  auto first = exchange(json{{"cursor", 0}, {"changes", {change("mail", "m1", 1)}}});
  ASSERT_TRUE(first);
  auto stale =
      exchange(json{{"cursor", 1}, {"changes", {change("mail", "m2", 2)}}, {"epoch", "old-epoch"}});
  ASSERT_TRUE(stale);
  EXPECT_EQ((*stale)["epoch"], (*first)["epoch"]);
  EXPECT_EQ(server.stored_changes(email).size(), 1u) << "nothing stored against another data set";
  ASSERT_EQ((*stale)["changes"].size(), 1u);

  std::string before = *server.epoch(email);
  server.replace_data_set(email);
  EXPECT_NE(*server.epoch(email), before);
  EXPECT_TRUE(server.stored_changes(email).empty());
  server.set_epoch(email, std::nullopt);
  auto none = exchange(json{{"cursor", 0}, {"changes", json::array()}});
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)["epoch"].is_null());
}

TEST_F(SyncServerExchange, Refusals) {
  EXPECT_EQ(exchange(json{{"cursor", 0}, {"changes", json::array()}}, "wrong").error(), 401);
  server.expire_token(token);
  EXPECT_EQ(exchange(json{{"cursor", 0}, {"changes", json::array()}}).error(), 401);
  auto c = client(std::nullopt);
  auto fresh = login(c, LoginReq{email, "auth", {"dev-a", "A"}});
  ASSERT_TRUE(fresh);
  token = fresh->token;
  EXPECT_EQ(exchange(json{{"cursor", 0}, {"changes", {change("photos", "p", 1)}}}).error(), 400);
  server.set_max_blob(10);
  EXPECT_EQ(
      exchange(json{{"cursor", 0}, {"changes", {change("tasks", "t", 1, "QUFBQUFBQUFBQUFB")}}})
          .error(),
      400);
  server.set_max_blob(1000);
  server.set_max_bytes(12);
  auto full = client(token).send(
      "POST", "/v1/sync",
      json{{"cursor", 0}, {"changes", {change("tasks", "t", 1, "QUFBQUFBQUFBQUFB")}}}.dump());
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(json::parse(full.body)["code"], "storage_full");
  EXPECT_EQ(exchange(json{{"changes", json::array()}}).error(), 400);
}

TEST_F(SyncServerExchange, LongPollAnswersAtOnceHoldsOrWakes) {
  server.set_wait_hold(300ms);
  auto c = client(token);
  std::string epoch = *server.epoch(email);
  // Behind the head: immediate answer.
  server.inject_change(email, change("tasks", "t1", 1), "dev-b");
  auto o = c.send("GET", "/v1/wait?cursor=0&epoch=" + epoch);
  ASSERT_EQ(o.status, 200);
  EXPECT_EQ(json::parse(o.body)["cursor"], 1);
  // Up to date: held, then the same cursor.
  auto t0 = std::chrono::steady_clock::now();
  o = c.send("GET", "/v1/wait?cursor=1&epoch=" + epoch);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
  EXPECT_EQ(json::parse(o.body)["cursor"], 1);
  EXPECT_EQ(json::parse(o.body)["epoch"], epoch);
  // Without the epoch the poll differs from the service's and returns at once.
  t0 = std::chrono::steady_clock::now();
  o = c.send("GET", "/v1/wait?cursor=1");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms);
  // A change during the hold wakes it.
  server.set_wait_hold(5000ms);
  std::thread writer([&] {
    server.wait_for_requests("/v1/wait", 4, 2000ms);
    std::this_thread::sleep_for(50ms);
    server.inject_change(email, change("tasks", "t2", 2), "dev-b");
  });
  t0 = std::chrono::steady_clock::now();
  o = c.send("GET", "/v1/wait?cursor=1&epoch=" + epoch);
  writer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3000ms);
  EXPECT_EQ(json::parse(o.body)["cursor"], 2);
  EXPECT_EQ(c.send("GET", "/v1/wait?cursor=abc").status, 400);
  EXPECT_EQ(client(std::nullopt).send("GET", "/v1/wait?cursor=0").status, 401);
  auto recorded = server.requests_to("/v1/wait");
  EXPECT_EQ(recorded[0].query.at("epoch"), epoch);
}

}  // namespace
}  // namespace vantle::sync
