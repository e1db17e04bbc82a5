// The sync account in the real program against the loopback sync service,
// with a real gnome-keyring holding the sessions: sign-up and sign-in from
// two data folders, the service's refusals, password change, recovery, a
// disconnected device, and sign-out back into the untouched local profile.
#include "sync/crypto.h"
#include "sync/two_programs.h"

using namespace vantle::e2e;

namespace {

const std::string kRecovery = "a long recovery phrase";

// The vault key the service keeps sealed under this secret's parameters.
std::string opened_vault(const vantle::json& kdf_json, const std::string& sealed,
                         const std::string& secret) {
  auto kdf = vantle::sync::kdf_from_json(kdf_json);
  if (!kdf) return "kdf: " + kdf.error();
  auto keys = vantle::sync::derive_keys(secret, *kdf);
  if (!keys) return "derive: " + keys.error();
  auto vault = vantle::sync::unwrap_vault_key(keys->wrap, sealed);
  if (!vault) return "open: " + vault.error();
  return vantle::sync::base64_encode(vault->data(), vault->size());
}

using SyncE2E = TwoPrograms;

}  // namespace

TEST_F(SyncE2E, AccountAcrossTwoDataFoldersFromSignUpToSignOut) {
  a_ = make_app(desk_a_, "data-a");
  App& a = *a_;
  json st = ok(a, "sync_status");
  EXPECT_EQ(st["loggedIn"], false);
  EXPECT_EQ(st["localProfile"], true);
  EXPECT_EQ(st["available"], true);

  // Local data that the account switch must leave alone.
  ok(a, "mutate_task",
     {{"change", {{"kind", "create"}, {"value", {{"text", "local only"}, {"created", 1}}}}}});
  ok(a, "get_snippets");  // a first start's snippets get their ids on the first load
  std::map<std::string, std::string> local;
  for (const char* f : {"tasks.json", "snippets.json", "config.json"})
    local[f] = slurp(a.data_dir() / f);
  ASSERT_FALSE(local["tasks.json"].empty());

  // Invite-only sign-up: refused without a code, accepted with one.
  server_.set_registration("invite");
  server_.add_invite("ABCD-1234-EFGH");
  EXPECT_EQ(ok(a, "sync_registration"), "invite");
  json reg = {{"email", " User@Example.com "}, {"password", kPassword}, {"recovery", kRecovery}};
  EXPECT_EQ(err(a, "sync_register", reg), "Invalid invitation code");
  EXPECT_EQ(
      err(a, "sync_register", {{"email", kEmail}, {"password", "short"}, {"recovery", kRecovery}}),
      "The password must be at least 10 characters");
  reg["invite"] = "ABCD-1234-EFGH";
  json signed_up = restarting(a, "sync_register", reg);
  EXPECT_EQ(signed_up["loggedIn"], true);
  EXPECT_EQ(signed_up["state"], "syncing");

  st = ok(a, "sync_status");
  EXPECT_EQ(st["loggedIn"], true);
  EXPECT_EQ(st["localProfile"], false);
  EXPECT_EQ(st["email"], kEmail);
  EXPECT_TRUE(fs::exists(account_folder(a) / "config.json"));
  EXPECT_TRUE(slurp(account_folder(a) / "config.json").find(server_.url()) != std::string::npos);
  // The new profile starts without the local task.
  json tasks = ok(a, "get_tasks");
  for (const auto& t : tasks) EXPECT_NE(t.value("text", ""), "local only");

  // A second data folder: wrong password, too many attempts, then in.
  b_ = make_app(desk_b_, "data-b");
  App& b = *b_;
  EXPECT_EQ(err(b, "sync_login", {{"email", kEmail}, {"password", "not the password"}}),
            "Wrong email or password");
  server_.set_attempt_limit(1);
  EXPECT_EQ(err(b, "sync_login", {{"email", kEmail}, {"password", kPassword}}),
            std::string(vantle::test::SyncServer::kRateLimitText));
  server_.set_attempt_limit(0);
  restarting(b, "sync_login", {{"email", kEmail}, {"password", kPassword}});
  EXPECT_EQ(ok(b, "sync_status")["loggedIn"], true);
  for (App* app : {&a, &b}) {
    json info = ok(*app, "sync_account");
    EXPECT_EQ(info["email"], kEmail);
    EXPECT_EQ(info["devices"], 2);
  }

  // Password change on A: the vault key is sealed anew and the old password fails.
  auto before = server_.account(kEmail);
  EXPECT_EQ(ok(a, "sync_password", {{"old", kPassword}, {"new", "the new password"}}), nullptr);
  auto after = server_.account(kEmail);
  EXPECT_NE(after["vault_key"], before["vault_key"]);
  std::string vault = opened_vault(after["kdf"], after["vault_key"], "the new password");
  EXPECT_EQ(vault.size(), 44u) << vault;
  EXPECT_EQ(opened_vault(after["recovery_kdf"], after["recovery_vault_key"], kRecovery), vault);
  EXPECT_EQ(err(b, "sync_login", {{"email", kEmail}, {"password", kPassword}}),
            "Wrong email or password");

  // Recovery on B (already in this account's folder: no restart).
  json rec = ok(b, "sync_recover",
                {{"email", kEmail}, {"recovery", kRecovery}, {"password", "recovered password"}});
  EXPECT_EQ(rec["loggedIn"], true);
  EXPECT_EQ(opened_vault(server_.account(kEmail)["kdf"], server_.account(kEmail)["vault_key"],
                         "recovered password"),
            vault);
  EXPECT_EQ(err(b, "sync_login", {{"email", kEmail}, {"password", "the new password"}}),
            "Wrong email or password");

  // A disconnects B; B's session is refused from then on.
  json devices = ok(a, "sync_devices");
  ASSERT_EQ(devices.size(), 2u);
  std::string other;
  for (const auto& d : devices)
    if (!d["current"].get<bool>()) other = d["id"];
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(ok(a, "sync_revoke", {{"id", other}}), nullptr);
  EXPECT_EQ(ok(a, "sync_devices").size(), 1u);
  std::string refused = err(b, "sync_account");
  if (refused == "Not signed in")  // B's own sync pass met the refusal first
    EXPECT_EQ(ok(b, "sync_status")["error"],
              "Session ended (device disconnected or password changed) — sign in again");
  else
    EXPECT_EQ(refused, "Session expired — sign in again");

  // Sign-out: back in the local profile, its files as they were, the token revoked.
  auto tokens = server_.tokens(kEmail);
  ASSERT_EQ(tokens.size(), 1u);
  restarting(a, "sync_logout", json::object());
  st = ok(a, "sync_status");
  EXPECT_EQ(st["loggedIn"], false);
  EXPECT_EQ(st["localProfile"], true);
  for (const auto& [f, text] : local) EXPECT_EQ(slurp(a.data_dir() / f), text) << f;
  EXPECT_TRUE(server_.wait_for_requests("/v1/logout", 1, 30s));
  for (int i = 0; i < 100 && !server_.tokens(kEmail).empty(); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server_.tokens(kEmail).empty());
  tasks = ok(a, "get_tasks");
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["text"], "local only");
}
