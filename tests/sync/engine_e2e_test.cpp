// The record exchange between two real programs (two data folders, one
// loopback service, a real keyring): a task travels, an edit travels, a
// deletion travels, and synced settings are applied on the other side.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "support/sync_server.h"

using namespace vantle::e2e;
using namespace std::chrono_literals;

namespace {

const std::string kEmail = "user@example.com";
const std::string kPassword = "correct horse 1";

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class EngineE2E : public ::testing::Test {
 protected:
  // Each program needs a desktop session of its own (one instance per session bus).
  struct Desk {
    std::unique_ptr<Session> session;
    Child keyring;
  };
  void open_desk(Desk& d, const std::string& name) {
    d.session = std::make_unique<Session>();
    fs::path home = scratch_ / (name + "-keyring");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    auto env = d.session->env(home);
    env.erase("DISPLAY");
    d.keyring =
        Child({"sh", "-c",
               "printf pw | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
              env, home / "keyring.log");
    for (int i = 0;; ++i) {
      auto r = run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                         "--object-path", "/org/freedesktop/DBus", "--method",
                         "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"},
                        env);
      if (r.out.find("true") != std::string::npos) break;
      if (i > 200)
        throw std::runtime_error("the keyring did not come up: " + slurp(home / "keyring.log"));
      std::this_thread::sleep_for(50ms);
    }
  }
  void SetUp() override { server_.set_wait_hold(2s); }
  void TearDown() override {
    if (HasFailure())
      for (auto* app : {a_.get(), b_.get()})
        if (app) std::cerr << "--- program stderr ---\n" << app->stderr_text() << "\n";
  }
  std::unique_ptr<App> make_app(Desk& desk, const std::string& name) {
    open_desk(desk, name);
    fs::path data = scratch_ / name;
    put(data / "config.json", vantle::json{{"syncServer", server_.url()}, {"uiLang", "en"}}.dump());
    auto app = std::make_unique<App>(*desk.session, VANTLE_PROGRAM,
                                     std::map<std::string, std::string>{}, data);
    app->start();
    return app;
  }
  json ok(App& app, const std::string& cmd, const json& args = json::object()) {
    json r = app.call(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
    return r.value("ok", json());
  }
  template <typename F>
  bool eventually(F&& f, std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (f()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return f();
  }
  std::vector<std::string> task_texts(App& app) {
    std::vector<std::string> out;
    for (const auto& t : ok(app, "get_tasks")) out.push_back(t.value("text", ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  vantle::test::SyncServer server_;
  Scratch scratch_;
  Desk desk_a_, desk_b_;
  std::unique_ptr<App> a_, b_;
};

}  // namespace

TEST_F(EngineE2E, TasksAndSettingsTravelBetweenTwoPrograms) {
  a_ = make_app(desk_a_, "data-a");
  App& a = *a_;
  ok(a, "sync_register",
     {{"email", kEmail}, {"password", kPassword}, {"recovery", "a long recovery phrase"}});
  a.await_restart();
  b_ = make_app(desk_b_, "data-b");
  App& b = *b_;
  ok(b, "sync_login", {{"email", kEmail}, {"password", kPassword}});
  b.await_restart();

  json created =
      ok(a, "mutate_task",
         {{"change", {{"kind", "create"}, {"value", {{"text", "from A"}, {"created", 1}}}}}});
  ASSERT_TRUE(eventually([&] { return task_texts(b) == std::vector<std::string>{"from A"}; }))
      << json(task_texts(b)).dump();
  EXPECT_FALSE(server_.stored_changes(kEmail).empty());
  for (const auto& c : server_.stored_changes(kEmail))
    EXPECT_EQ(c.dump().find("from A"), std::string::npos);

  json tasks = ok(b, "get_tasks");
  std::string id = tasks[0]["id"];
  ok(b, "mutate_task",
     {{"change", {{"kind", "update"}, {"id", id}, {"patch", {{"text", "edited on B"}}}}}});
  ASSERT_TRUE(eventually([&] { return task_texts(a) == std::vector<std::string>{"edited on B"}; }));

  ok(a, "mutate_task", {{"change", {{"kind", "delete"}, {"id", id}}}});
  ASSERT_TRUE(eventually([&] { return task_texts(b).empty(); }));

  json cfg = ok(a, "get_config");
  cfg["uiLang"] = "ru";
  ok(a, "save_config", {{"cfg", cfg}});
  ASSERT_TRUE(eventually([&] { return ok(b, "get_config")["uiLang"] == "ru"; }));
  json st = ok(b, "sync_status");
  EXPECT_EQ(st["loggedIn"], true);
  EXPECT_EQ(st["state"], "idle") << st.dump();
}
