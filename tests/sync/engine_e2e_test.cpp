// The record exchange between two real programs (two data folders, one
// loopback service, a real keyring): a task travels, an edit travels, a
// deletion travels, and synced settings are applied on the other side.
#include <set>

#include "sync/two_programs.h"

using namespace vantle::e2e;

namespace {

// The processes whose parent is `parent`, zombies included: each thread's
// children as the kernel lists them.
std::set<pid_t> children_of(pid_t parent) {
  std::set<pid_t> out;
  std::error_code ec;
  for (const auto& task :
       fs::directory_iterator(fs::path("/proc") / std::to_string(parent) / "task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) out.insert(pid);
  }
  return out;
}

class EngineE2E : public TwoPrograms {
 protected:
  void SetUp() override { server_.set_wait_hold(2s); }
  std::vector<std::string> task_texts(App& app) {
    std::vector<std::string> out;
    for (const auto& t : ok(app, "get_tasks")) out.push_back(t.value("text", ""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST_F(EngineE2E, TasksAndSettingsTravelBetweenTwoPrograms) {
  a_ = make_app(desk_a_, "data-a");
  App& a = *a_;
  ASSERT_TRUE(a.wait_page());
  const pid_t pid = a.process().pid();
  const std::set<pid_t> before = children_of(pid);
  ASSERT_FALSE(before.empty());  // the web engine's processes
  ok(a, "sync_register",
     {{"email", kEmail}, {"password", kPassword}, {"recovery", "a long recovery phrase"}});
  a.await_restart();
  // The restart leaves none of the old image's web processes behind, not
  // even as a zombie nobody reaps.
  std::set<pid_t> left;
  EXPECT_TRUE(eventually(
      [&] {
        left.clear();
        for (pid_t c : children_of(pid))
          if (before.count(c)) left.insert(c);
        return left.empty();
      },
      std::chrono::seconds(20)))
      << left.size() << " old children left";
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
  // B may still be in the pass that brought the setting; it settles to idle.
  json st;
  EXPECT_TRUE(eventually([&] {
    st = ok(b, "sync_status");
    return st["state"] == "idle";
  })) << st.dump();
  EXPECT_EQ(st["loggedIn"], true);
}

// With the settings screen open, the sync section follows the engine's
// status events: it shows the pass running, the failure, and the session
// the service ended, and never disappears meanwhile.
TEST_F(EngineE2E, TheOpenSettingsScreenShowsEverySyncStatus) {
  a_ = make_app(desk_a_, "data-a");
  App& a = *a_;
  ASSERT_TRUE(a.wait_page());
  ok(a, "sync_register",
     {{"email", kEmail}, {"password", kPassword}, {"recovery", "a long recovery phrase"}});
  a.await_restart();
  ASSERT_TRUE(a.wait_page());
  auto page = [&](const std::string& body) {
    json r = a.raw(json{{"js", std::string(kPageBasics) + body}});
    return r.contains("ok") ? r["ok"] : json();
  };
  ASSERT_EQ(page(R"JS(
    if ($(".pill")?.dataset.state !== "expanded") window.__VANTLE__.emit("vantle-toggle", null);
    await until(() => $(".pill")?.dataset.state === "expanded");
    await until(() => $("[aria-label='Settings']"));
    $("[aria-label='Settings']").click();
    await until(() => $(".sync-block"));
    return true;)JS"),
            json(true));
  // The section's text; empty while it is not on the screen.
  auto section = [&] {
    json t = page(R"JS(return $(".sync-block")?.textContent ?? "";)JS");
    return t.is_string() ? t.get<std::string>() : std::string();
  };
  auto shows = [&](const std::string& text) {
    std::string last;
    bool seen = eventually(
        [&] {
          last = section();
          return last.find(text) != std::string::npos;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(seen) << "waiting for \"" << text << "\", the section says: " << last;
    return seen;
  };
  ASSERT_TRUE(shows("Synced"));

  server_.add_fault(vantle::test::stall("/v1/sync", std::chrono::seconds(8), "POST"));
  ok(a, "sync_now");
  EXPECT_TRUE(shows("Syncing…"));

  vantle::test::Fault failing =
      vantle::test::answer_with("/v1/sync", vantle::test::Reply{500, "", "text/plain", {}}, "POST");
  failing.times = -1;
  server_.add_fault(failing);
  ok(a, "sync_now");
  EXPECT_TRUE(shows("Error: Server error 500"));

  server_.clear_faults();
  for (const auto& token : server_.tokens(kEmail)) server_.expire_token(token);
  ok(a, "sync_now");
  EXPECT_TRUE(shows("Session ended (device disconnected or password changed) — sign in again"));
}
