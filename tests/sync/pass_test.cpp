// Sync passes between two devices (two profile folders, one loopback
// service): propagation, conflicts, deletions, credentials, synced settings,
// batching, epochs, a tampering or endless service, and the threads.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "config/credentials.h"
#include "config/secrets.h"
#include "config/shared.h"
#include "records/snippets.h"
#include "records/tasks.h"
#include "support/fake_host.h"
#include "support/sync_server.h"
#include "sync/engine.h"
#include "sync/session.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kEmail = "user@example.com";

Key32 shared_vault() {
  Key32 k;
  k.bytes.fill(0x5a);
  return k;
}

// Keeps every "sync-status" event as the text the page receives.
struct RecordingHost : test::FakeHost {
  void emit(const std::string& event, const ordered_json& payload) override {
    if (event == "sync-status") {
      std::lock_guard lk(status_mu);
      status_texts.push_back(payload.dump());
    }
    FakeHost::emit(event, payload);
  }
  std::vector<std::string> statuses() {
    std::lock_guard lk(status_mu);
    return status_texts;
  }
  std::mutex status_mu;
  std::vector<std::string> status_texts;
};

// One PC: its own data folder, credential store and engine.
struct Device {
  Device(const std::string& server, const std::string& token, const std::string& device_id) {
    unsetenv("VANTLE_DATA_DIR");
    test::write_file(host.dir / "state.json", fmt::format(R"({{"deviceId": "{}"}})", device_id));
    SessionData s{server, kEmail, token, base64_encode(shared_vault().data(), 32)};
    EXPECT_TRUE(write_session_data(&host.fp.credentials, s));
    folder = host.dir / "accounts" / config::account_folder_id(server, kEmail);
    fs::create_directories(folder);
    host.set_profile_dir(folder);
    svc = std::make_unique<SyncService>(host);
    EngineOptions o;
    o.debounce = 50ms;
    o.backoff_start = 50ms;
    o.client.read_timeout = 5s;
    engine = std::make_unique<SyncEngine>(*svc, o);
  }
  ~Device() { engine->stop_threads(); }

  SyncEngine::PassOutcome pass() { return engine->run_pass(); }
  void add_task(const std::string& text) {
    std::lock_guard lk(records::record_store_lock());
    auto list = records::load_tasks_file(folder / "tasks.json").value();
    records::Task t;
    t.text = text;
    list.push_back(t);
    records::normalize_tasks(list);
    ASSERT_TRUE(records::save_tasks_file(folder / "tasks.json", list));
  }
  void edit_task(const std::string& from, const std::string& to, bool remove = false) {
    std::lock_guard lk(records::record_store_lock());
    auto list = records::load_tasks_file(folder / "tasks.json").value();
    for (auto& t : list)
      if (t.text == from && !t.meta.deleted) {
        if (remove) {
          auto id = t.meta.id;
          t = records::task_tombstone(id);
          t.meta.updated = now_ms() + 5;
        } else {
          t.text = to;
        }
      }
    records::normalize_tasks(list);
    ASSERT_TRUE(records::save_tasks_file(folder / "tasks.json", list));
  }
  std::vector<std::string> live_tasks() {
    std::vector<std::string> out;
    auto list = records::load_tasks_file_locked(folder / "tasks.json").value();
    for (auto& t : list)
      if (!t.meta.deleted) out.push_back(t.text);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::size_t conflict_copies() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder / "sync-conflicts", ec);
         !ec && it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  }
  SyncStatus status() { return svc->status(); }
  void add_tasks(std::size_t n, const std::string& prefix) {
    std::lock_guard lk(records::record_store_lock());
    auto list = records::load_tasks_file(folder / "tasks.json").value();
    for (std::size_t i = 0; i < n; ++i) {
      records::Task t;
      t.text = fmt::format("{} {}", prefix, i);
      list.push_back(t);
    }
    records::normalize_tasks(list);
    ASSERT_TRUE(records::save_tasks_file(folder / "tasks.json", list));
  }
  void start_threads() {
    engine->attach();
    svc->start_sync_threads();
  }

  RecordingHost host;
  fs::path folder;
  std::unique_ptr<SyncService> svc;
  std::unique_ptr<SyncEngine> engine;
};

class PassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    old_sink = set_log_sink([this](std::string_view level, std::string_view m) {
      std::lock_guard lk(log_mu);
      log.push_back(fmt::format("{} {}", level, m));
    });
    Kdf kdf{"argon2id", "AAAAAAAAAAAAAAAAAAAAAA==", 65536, 3, 1};
    auto client = sync_http_agent(server.url(), std::nullopt).value();
    RegisterReq r{kEmail,  "auth",   kdf,           "vault",     kdf,
                  "rauth", "rvault", {"devA", "A"}, std::nullopt};
    token_a = register_account(client, r).value().token;
    token_b = login(client, LoginReq{kEmail, "auth", {"devB", "B"}}).value().token;
    a = std::make_unique<Device>(server.url(), token_a, "devA");
    b = std::make_unique<Device>(server.url(), token_b, "devB");
  }
  void TearDown() override {
    a.reset();
    b.reset();
    set_log_sink(old_sink);
  }
  bool logged(std::string_view part) {
    std::lock_guard lk(log_mu);
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  // A task both devices hold, then edited on `older` first and a little
  // later on `newer`; nothing exchanged since.
  void edit_concurrently(Device& older, Device& newer) {
    a->add_task("plan trip");
    ASSERT_FALSE(a->pass().error);
    ASSERT_FALSE(b->pass().error);
    older.edit_task("plan trip", "plan trip to Oslo");
    std::this_thread::sleep_for(5ms);
    newer.edit_task("plan trip", "plan trip to Rome");
  }

  test::SyncServer server;
  std::string token_a, token_b;
  std::unique_ptr<Device> a, b;
  std::mutex log_mu;
  std::vector<std::string> log;
  LogSink old_sink;
};

TEST_F(PassTest, ATaskCreatedOnOneDeviceAppearsOnTheOther) {
  a->add_task("buy milk");
  auto pa = a->pass();
  ASSERT_TRUE(pa.ran);
  ASSERT_FALSE(pa.error) << *pa.error;
  auto pb = b->pass();
  ASSERT_FALSE(pb.error) << *pb.error;
  EXPECT_EQ(pb.changed, std::set<std::string>{"tasks"});
  EXPECT_EQ(b->live_tasks(), std::vector<std::string>{"buy milk"});
  // The service saw only sealed text.
  for (const auto& c : server.stored_changes(kEmail))
    EXPECT_EQ(c.dump().find("buy milk"), std::string::npos);

  auto events = b->host.fp.webview.events_named("sync-changed");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload, json::array({"tasks"}));
  auto st = b->status();
  EXPECT_EQ(st.state, "idle");
  EXPECT_TRUE(st.lastSync);

  // A steady pass after that changes nothing and emits no sync-changed.
  b->host.fp.webview.clear_events();
  auto again = b->pass();
  EXPECT_TRUE(again.changed.empty());
  EXPECT_TRUE(b->host.fp.webview.events_named("sync-changed").empty());
  EXPECT_FALSE(b->host.fp.webview.events_named("sync-status").empty());
}

// B edits first, A a little later; B's older edit reaches the service last.
// A keeps its newer version (B's lands in a conflict copy on A) and sends
// it again in the same pass, so B's next pass brings it.
TEST_F(PassTest, ConcurrentEditsAndDeletionsConverge) {
  edit_concurrently(*b, *a);
  ASSERT_FALSE(a->pass().error);
  ASSERT_FALSE(b->pass().error);
  ASSERT_FALSE(a->pass().error);  // meets B's older edit
  EXPECT_EQ(a->live_tasks(), std::vector<std::string>{"plan trip to Rome"});
  EXPECT_EQ(a->conflict_copies(), 1u);
  ASSERT_FALSE(b->pass().error);
  EXPECT_EQ(b->live_tasks(), std::vector<std::string>{"plan trip to Rome"});
  EXPECT_EQ(a->status().state, "idle");
  EXPECT_EQ(b->status().state, "idle");

  b->edit_task("plan trip to Rome", "", /*remove=*/true);
  ASSERT_FALSE(b->pass().error);
  ASSERT_FALSE(a->pass().error);
  EXPECT_TRUE(a->live_tasks().empty());
  EXPECT_TRUE(a->status().hasConflicts);
  EXPECT_FALSE(b->status().hasConflicts);
}

TEST_F(PassTest, ACredentialAddedOnOneDeviceIsUsableOnTheOther) {
  std::string bound = config::bound_form("https://api.example.com", "sk-123");
  ASSERT_TRUE(a->host.fp.credentials.write(std::string(config::kAiService), "c1", bound));
  config::put_secret_entry(a->folder, "ai", "c1");
  ASSERT_FALSE(a->pass().error);
  auto pb = b->pass();
  ASSERT_FALSE(pb.error);
  EXPECT_TRUE(pb.changed.count("secrets"));
  auto stored = b->host.fp.credentials.get(std::string(config::kAiService), "c1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(config::unbind_secret(*stored, "https://api.example.com").value(), "sk-123");

  // An older unbound key is indexed on B but not stored, and the status says so.
  ASSERT_TRUE(
      a->host.fp.credentials.write(std::string(config::kVoiceService), "openai", "plain-key"));
  config::put_secret_entry(a->folder, "voice", "openai");
  ASSERT_FALSE(a->pass().error);
  ASSERT_FALSE(b->pass().error);
  EXPECT_FALSE(b->host.fp.credentials.get(std::string(config::kVoiceService), "openai"));
  auto st = b->status();
  EXPECT_EQ(st.state, "error");
  ASSERT_TRUE(st.error);
  EXPECT_NE(st.error->find("voice:openai"), std::string::npos);

  // Entered again on B: the next pass clears the report.
  ASSERT_TRUE(b->host.fp.credentials.write(std::string(config::kVoiceService), "openai",
                                           config::bound_form("https://api.openai.com", "k")));
  ASSERT_FALSE(b->pass().error);
  EXPECT_EQ(b->status().state, "idle");
}

TEST_F(PassTest, SharedSettingsAreReappliedOnTheOtherDevice) {
  auto cfg = a->host.config();
  cfg.uiLang = "en";
  cfg.hotkeyTask = "Ctrl+Alt+T";
  config::write_shared_settings(a->folder, cfg);
  ASSERT_FALSE(a->pass().error);
  ASSERT_FALSE(b->pass().error);
  EXPECT_EQ(b->host.config().uiLang, "en");
  EXPECT_EQ(b->host.config().hotkeyTask, "Ctrl+Alt+T");
  EXPECT_FALSE(b->host.fp.webview.events_named("config-changed").empty());
}

TEST_F(PassTest, ManyRecordsGoOutInBatchesOfAtMostAThousand) {
  {
    std::vector<records::Task> list(1500);
    for (std::size_t i = 0; i < list.size(); ++i) list[i].text = fmt::format("task {}", i);
    records::normalize_tasks(list);
    ASSERT_TRUE(records::save_tasks_file(a->folder / "tasks.json", list));
  }
  server.clear_requests();
  ASSERT_FALSE(a->pass().error);
  auto requests = server.requests_to("/v1/sync");
  ASSERT_GE(requests.size(), 3u);
  EXPECT_TRUE(json::parse(requests[0].body)["changes"].empty());  // the full download comes first
  std::size_t total = 0;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    auto body = json::parse(requests[i].body);
    std::size_t cost = 0;
    for (const auto& c : body["changes"]) cost += change_cost(read_change(c).value());
    EXPECT_LE(body["changes"].size(), kMaxBatch);
    EXPECT_LE(cost, kStartBudget);
    total += body["changes"].size();
  }
  // Pages of the answer may not echo every upload at once; those go out again.
  EXPECT_GE(total, 1500u);
  auto state = load_sync_state(a->folder);
  EXPECT_EQ(state.synced.size(), 1500u);
  ASSERT_FALSE(b->pass().error);
  EXPECT_EQ(b->live_tasks().size(), 1500u);
  EXPECT_EQ(load_sync_state(b->folder).issues, 0u);
}

TEST_F(PassTest, ANewEpochRestartsWithAFullDownload) {
  a->add_task("one");
  ASSERT_FALSE(a->pass().error);
  server.replace_data_set(kEmail);
  a->add_task("two");
  auto p = a->pass();
  ASSERT_TRUE(p.error);
  EXPECT_EQ(*p.error, "Server state changed. Retrying a full sync");
  auto s = load_sync_state(a->folder);
  EXPECT_EQ(s.cursor, 0);
  EXPECT_TRUE(s.synced.empty());
  EXPECT_EQ(s.epoch, server.epoch(kEmail));
  ASSERT_FALSE(a->pass().error);
  ASSERT_FALSE(b->pass().error);
  EXPECT_EQ(b->live_tasks(), (std::vector<std::string>{"one", "two"}));
}

// A service that answers "more" for ever: the pass gives up on its own,
// releases the pass lock and leaves every local record as it was.
TEST_F(PassTest, AServiceThatNeverFinishesDoesNotHoldThePassLock) {
  a->add_task("keep me");
  std::string before = test::read_file(a->folder / "tasks.json");
  server.set_override([](const test::RecordedRequest& r) -> std::optional<test::Reply> {
    if (r.path != "/v1/sync") return std::nullopt;
    test::Reply reply;
    reply.body = R"({"cursor": 1, "changes": [], "epoch": "e", "more": true})";
    return reply;
  });
  auto fut = std::async(std::launch::async, [&] { return a->pass(); });
  ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
  auto p = fut.get();
  ASSERT_TRUE(p.error);
  EXPECT_NE(p.error->find("does not finish"), std::string::npos);
  EXPECT_TRUE(a->svc->control().pass_lock.try_lock());
  a->svc->control().pass_lock.unlock();
  EXPECT_EQ(test::read_file(a->folder / "tasks.json"), before);
  EXPECT_EQ(a->status().state, "error");

  // Moving pages without end are bounded by their number.
  std::atomic<int> n{0};
  server.set_override([&](const test::RecordedRequest& r) -> std::optional<test::Reply> {
    if (r.path != "/v1/sync") return std::nullopt;
    test::Reply reply;
    reply.body = fmt::format(R"({{"cursor": {}, "changes": [], "epoch": "e", "more": true}})", ++n);
    return reply;
  });
  auto fut2 = std::async(std::launch::async, [&] { return a->pass(); });
  ASSERT_EQ(fut2.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(fut2.get().error);
  EXPECT_LE(n.load(), 2000);
}

// The service hands out an envelope of another record and an old version
// under a new revision: both are refused or kept out, nothing is lost.
TEST_F(PassTest, TamperedChangesFromTheServiceAreRefusedWithoutDataLoss) {
  a->add_task("original");
  ASSERT_FALSE(a->pass().error);
  ASSERT_FALSE(b->pass().error);
  auto first = server.stored_changes(kEmail).at(0);
  a->edit_task("original", "edited");
  ASSERT_FALSE(a->pass().error);
  ASSERT_FALSE(b->pass().error);
  ASSERT_EQ(b->live_tasks(), std::vector<std::string>{"edited"});

  // Replay: the first version comes back with a fresh revision.
  json replay = first;
  server.inject_change(kEmail, replay, "devA");
  ASSERT_FALSE(b->pass().error);
  EXPECT_EQ(b->live_tasks(), std::vector<std::string>{"edited"});

  // Swapped header: a blob of one record under the id of another.
  b->add_task("second");
  ASSERT_FALSE(b->pass().error);
  json swapped = first;
  swapped["id"] = "t" + std::string(32, 'f');
  server.inject_change(kEmail, swapped, "devA");
  ASSERT_FALSE(a->pass().error);
  EXPECT_EQ(a->live_tasks(), (std::vector<std::string>{"edited", "second"}));
  EXPECT_TRUE(logged("Could not decrypt"));
  EXPECT_EQ(load_sync_state(a->folder).retry.size(), 1u);
  EXPECT_EQ(a->status().state, "error");  // one record could not sync
}

TEST_F(PassTest, ARefusedTokenEndsTheSession) {
  server.expire_token(token_a);
  auto p = a->pass();
  ASSERT_TRUE(p.error);
  EXPECT_TRUE(p.error->starts_with("auth:"));
  auto st = a->status();
  EXPECT_FALSE(st.loggedIn);
  EXPECT_EQ(st.error, "Session ended (device disconnected or password changed) — sign in again");
  auto stored = read_session_entry(&a->host.fp.credentials);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->token.empty());
  EXPECT_FALSE(a->pass().ran);  // no session any more
}

// The page replaces its whole status with every event, so each event says
// the section is available and carries the keys in the answer's order.
TEST_F(PassTest, EveryStatusEventKeepsTheSyncSectionShown) {
  auto states_seen = [&] {
    std::set<std::string> out;
    for (const auto& text : a->host.statuses()) {
      auto j = json::parse(text);
      EXPECT_EQ(j["available"], true) << text;
      std::vector<std::string> keys;
      const auto ordered = ordered_json::parse(text);
      for (const auto& [key, value] : ordered.items()) keys.push_back(key);
      EXPECT_EQ(keys, (std::vector<std::string>{"loggedIn", "localProfile", "hasConflicts", "email",
                                                "available", "state", "lastSync", "error"}))
          << text;
      out.insert(j["state"].get<std::string>());
    }
    return out;
  };
  a->add_task("one");
  ASSERT_FALSE(a->pass().error);
  server.add_fault(test::answer_with("/v1/sync", test::Reply{500, "", "text/plain", {}}, "POST"));
  ASSERT_TRUE(a->pass().error);
  server.expire_token(token_a);
  ASSERT_TRUE(a->pass().error);
  EXPECT_EQ(states_seen(), (std::set<std::string>{"syncing", "idle", "error"}));
  auto last = json::parse(a->host.statuses().back());
  EXPECT_EQ(last["loggedIn"], false);
  EXPECT_EQ(last["error"],
            "Session ended (device disconnected or password changed) — sign in again");
}

TEST_F(PassTest, NoConnectionShowsOffline) {
  std::string url;
  {
    test::SyncServer gone;
    url = gone.url();
  }
  SessionData s{url, kEmail, token_a, base64_encode(shared_vault().data(), 32)};
  ASSERT_TRUE(write_session_data(&a->host.fp.credentials, s));
  a->folder = a->host.dir / "accounts" / config::account_folder_id(url, kEmail);
  fs::create_directories(a->folder);
  a->host.set_profile_dir(a->folder);
  auto p = a->pass();
  ASSERT_TRUE(p.error);
  EXPECT_EQ(a->status().state, "offline");
  auto event = json::parse(a->host.statuses().back());
  EXPECT_EQ(event["state"], "offline");
  EXPECT_EQ(event["available"], true);
}

// The service stores a large upload but its answer is lost (a 500 after
// storing, or an answer later than the client waits), and it refuses
// uploads made against a revision it has moved past. Both devices still
// converge quickly, with a bounded number of requests.
TEST_F(PassTest, ALostAnswerToAStoredBatchDoesNotStallTheDevice) {
  struct Case {
    const char* name;
    test::Fault fault;
  };
  const Case cases[] = {
      {"500 after storing", test::stored_then(test::Reply{500, "", "text/plain", {}}, 2)},
      {"answer after the client's limit", test::stored_then_silent(8s, 2)},
  };
  server.set_stale_uploads(test::StaleUploads::Refuse);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string prefix = fmt::format("round {} task", ++round);
    a->add_tasks(300, prefix);
    b->add_task(prefix + " from B");
    server.add_fault(c.fault);
    server.clear_requests();
    auto start = std::chrono::steady_clock::now();
    a->start_threads();
    b->start_threads();
    auto converged = [&] {
      auto ta = a->live_tasks();
      return ta == b->live_tasks() && ta.size() == 301u * round;
    };
    while (!converged() && std::chrono::steady_clock::now() - start < 60s)
      std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(converged()) << a->live_tasks().size() << " / " << b->live_tasks().size();
    EXPECT_LE(server.requests_to("/v1/sync").size(), 20u);
    a->engine->stop_threads();
    b->engine->stop_threads();
    ASSERT_FALSE(a->pass().error);
    EXPECT_EQ(load_sync_state(a->folder).issues, 0u);
  }
}

// Two devices edit one record; the older edit reaches a last-writer-wins
// service first and is then overwritten there by the newer one. The older
// edit survives as a conflict copy, and both devices end with the newer.
TEST_F(PassTest, ALastWriterWinsServiceLosesNoEditSilently) {
  edit_concurrently(*a, *b);
  ASSERT_FALSE(a->pass().error);
  ASSERT_FALSE(b->pass().error);
  ASSERT_FALSE(a->pass().error);
  EXPECT_EQ(a->live_tasks(), std::vector<std::string>{"plan trip to Rome"});
  EXPECT_EQ(b->live_tasks(), std::vector<std::string>{"plan trip to Rome"});
  std::string copies;
  for (auto* d : {a.get(), b.get()}) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(d->folder / "sync-conflicts", ec);
         !ec && it != fs::directory_iterator(); ++it)
      copies += test::read_file(it->path());
  }
  EXPECT_NE(copies.find("plan trip to Oslo"), std::string::npos);
}

// A full cloud storage is said as such, in the user's language, in the
// status and in the log.
TEST_F(PassTest, AFullCloudStorageIsSaid) {
  struct Case {
    bool english;
    const char* text;
  };
  const Case cases[] = {
      {true, "Cloud storage is full — some records could not sync (1). Local data is preserved"},
      {false,
       "Место в облаке закончилось — часть записей не синхронизирована (1). Локальные данные "
       "сохранены"},
  };
  server.set_max_bytes(1);
  int n = 0;
  for (const Case& c : cases) {
    set_english(c.english);
    a->add_task(fmt::format("does not fit {}", ++n));
    // The earlier round's record waits as well; one new record per round.
    ASSERT_FALSE(a->pass().error);
    auto st = a->status();
    EXPECT_EQ(st.state, "error");
    std::string want = c.text;
    if (n == 2) want.replace(want.find("(1)"), 3, "(2)");
    EXPECT_EQ(st.error, want);
    EXPECT_TRUE(logged(want));
  }
  set_english(true);
}

// A service that floods the device with changes that never open: the
// waiting set stays bounded, the log gets a handful of lines per pass, and
// the state file is written once per pass however many exchanges it makes.
TEST_F(PassTest, AFloodOfUnopenableChangesStaysBounded) {
  constexpr std::size_t kFlood = 3'000;
  for (std::size_t i = 0; i < kFlood; ++i) {
    json c = {{"collection", "tasks"},
              {"id", fmt::format("tflood{}", i)},
              {"updated", 1000 + i},
              {"blob", "AAAA"}};
    server.inject_change(kEmail, c, "devB");
  }
  a->add_tasks(1500, "mine");
  auto count_warnings = [&] {
    std::lock_guard lk(log_mu);
    return std::count_if(log.begin(), log.end(),
                         [](const std::string& l) { return l.starts_with("WARN"); });
  };
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    {
      std::lock_guard lk(log_mu);
      log.clear();
    }
    auto p = a->pass();
    ASSERT_FALSE(p.error) << *p.error;

    EXPECT_LE(count_warnings(), static_cast<long>(21));
    auto state = load_sync_state(a->folder);
    EXPECT_LE(state.retry.size(), 1000u);
    EXPECT_LT(fs::file_size(a->folder / "sync-state.json"), 1u << 20);
  }
  EXPECT_EQ(a->status().state, "error");
  ASSERT_FALSE(b->pass().error);
  EXPECT_EQ(b->live_tasks().size(), 1500u);
}

// The save hook slot is process-wide and taken by the first service that
// starts threads: here A, whose saves then wake A's worker.
TEST_F(PassTest, ThreadsRunAPassOnSavesAndOnChangesFromTheService) {
  server.set_wait_hold(1s);
  a->engine->attach();
  a->svc->start_sync_threads();
  b->engine->attach();
  b->svc->start_sync_threads();
  EXPECT_EQ(a->engine->live_threads(), 2);
  a->add_task("via threads");
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (b->live_tasks().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(b->live_tasks(), std::vector<std::string>{"via threads"});
  a->engine->stop_threads();
  b->engine->stop_threads();
  EXPECT_EQ(a->engine->live_threads(), 0);
  EXPECT_EQ(b->engine->live_threads(), 0);
}

}  // namespace
}  // namespace vantle::sync
