// The account operations against the loopback sync service with in-memory
// platform fakes: sign-up, sign-in from a second data folder, the argument
// checks and the service's refusals, password change, recovery, devices,
// sign-out and the profile switch.
#include "sync/account.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "config/config.h"
#include "config/credentials.h"
#include "platform/words.h"
#include "support/fake_host.h"
#include "support/sync_server.h"
#include "sync/commands.h"
#include "sync/service.h"
#include "util/tr.h"

namespace vantle::sync {
namespace {

namespace fs = std::filesystem;
using test::answer_with;
using test::FakeHost;
using test::Reply;
using test::SyncServer;

// 15 and 22 characters, above the minimums of 10 and 16 that sign_up checks, and different from
// each other, so this pair trips none of the argument checks.
const std::string kPassword = "correct horse 1";
const std::string kRecovery = "a long recovery phrase";

// One PC: its own data folder, credential store and device id.
struct Pc {
  explicit Pc(const SyncServer& server,
              std::string device_id = "0123456789abcdef0123456789abcdef") {
    auto c = host.config();
    // The slash and the blank matter: the stored session must hold the trimmed address, while the
    // account's config keeps the setting as typed. The first test compares both.
    c.syncServer = server.url() + "/ ";
    c.projectRoots = {"/home/me/code"};
    c.uiLang = "en";
    host.set_config(c);
    // Written before the service is built. Tests with a second Pc pass another id, since with the
    // default both would share one device id.
    test::write_file(host.dir / "state.json", R"({"deviceId":")" + device_id + R"("})");
    svc = std::make_unique<SyncService>(host);
  }
  // Read from the credential store on each call, so tests see what was saved and not what svc may
  // hold in memory.
  std::optional<SessionData> session() { return read_session_entry(&host.fp.credentials); }
  int restarts() const { return host.fp.app.restarts(); }
  // Declared before svc, which is built on it, so that svc is destroyed first.
  FakeHost host;
  std::unique_ptr<SyncService> svc;
};

// Each test gets its own server, so accounts, recorded requests and faults do not carry over. A
// test then builds one Pc for each data folder it needs.
class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language setting outlives a test, and some tests switch to Russian and leave it so or
    // end early on a failed ASSERT. It is therefore set both before and after each test.
    set_english(true);
    unsetenv("VANTLE_DATA_DIR");
    unsetenv("COMPUTERNAME");
  }
  void TearDown() override { set_english(true); }

  // A registered account, signed in on `pc`.
  void register_on(Pc& pc, const std::string& email = "user@example.com") {
    // A failed ASSERT leaves just this helper, not the calling test, which would then go on
    // without a session.
    auto r = sign_up(*pc.svc, email, kPassword, kRecovery, std::nullopt);
    ASSERT_TRUE(r) << r.error();
  }
  // value() throws when there is no session, so call this after a successful sign-in or sign-up.
  std::string vault_of(Pc& pc) { return pc.session().value().vault; }

  SyncServer server;
};

// The address goes in with blanks and capitals and must come back trimmed and in lower case
// everywhere. The second PC then signs in with the plain form and must end up with the same vault
// key, which belongs to the account, but with a token of its own.
TEST_F(AccountTest, SignUpThenSignInFromASecondDataFolderShareTheVaultKey) {
  Pc a(server);
  auto st = sign_up(*a.svc, "  User@Example.COM ", kPassword, kRecovery, std::nullopt);
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(st->loggedIn);
  EXPECT_FALSE(st->localProfile);
  EXPECT_EQ(st->email, "user@example.com");
  EXPECT_EQ(st->state, "syncing");
  EXPECT_TRUE(st->available);

  auto s = a.session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->server, server.url());
  EXPECT_EQ(s->email, "user@example.com");
  EXPECT_FALSE(s->token.empty());
  // Base64 of a 32-byte key: 11 groups of up to 3 bytes, each written as 4 characters, give 44.
  EXPECT_EQ(s->vault.size(), 44u);
  EXPECT_TRUE(server.has_account("user@example.com"));
  // The stored session names the account folder: the program starts again there.
  EXPECT_EQ(a.restarts(), 1);
  // The folder id is made from the trimmed address and the lower-case email, the same pair the
  // session holds, not from the raw setting.
  fs::path folder = a.host.dir / "accounts" / account_folder_id(server.url(), "user@example.com");
  auto cfg = config::parse_config_file(test::read_file(folder / "config.json"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->projectRoots, std::vector<std::string>{"/home/me/code"});
  EXPECT_EQ(cfg->uiLang, "en");
  EXPECT_EQ(cfg->syncServer, server.url() + "/ ");
  // Pc does not set this value, so the account's new config file must yield the default for it.
  EXPECT_EQ(cfg->hotkeyToggle, config::default_config().hotkeyToggle);
  // The local profile's own files are not touched by the switch.
  EXPECT_FALSE(fs::exists(a.host.dir / "config.json"));

  Pc b(server, "fedcba9876543210fedcba9876543210");
  auto st2 = sign_in(*b.svc, "user@example.com", kPassword);
  ASSERT_TRUE(st2) << st2.error();
  EXPECT_EQ(vault_of(b), vault_of(a));
  EXPECT_NE(b.session()->token, a.session()->token);
  EXPECT_EQ(server.account("user@example.com")["devices"].size(), 2u);

  // Both PCs see the account.
  for (Pc* pc : {&a, &b}) {
    auto info = account_summary(*pc->svc);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->email, "user@example.com");
    EXPECT_EQ(info->devices, 2);
  }
}

TEST_F(AccountTest, RefusalsOfTheServiceArriveWithTheirOwnTextsAndChangeNothing) {
  Pc a(server);
  register_on(a);
  Pc b(server, "fedcba9876543210fedcba9876543210");

  auto wrong = sign_in(*b.svc, "user@example.com", "not the password");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Wrong email or password");
  // A refused sign-in must leave nothing behind: no session, no restart and no account folder.
  EXPECT_FALSE(b.session());
  EXPECT_EQ(b.restarts(), 0);
  EXPECT_FALSE(fs::exists(b.host.dir / "accounts"));

  // The wrong password above already counts as the first refusal and the next line adds the
  // second. With a limit of 2 the third attempt is turned away even though its password is right.
  server.set_attempt_limit(2);
  EXPECT_EQ(sign_in(*b.svc, "user@example.com", "again wrong").error(), "Wrong email or password");
  auto limited = sign_in(*b.svc, "user@example.com", kPassword);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), SyncServer::kRateLimitText);

  // The attempt limit has to be lifted first, or its text would hide the one under test. The first
  // PC already fills the single device slot, so the second is one too many.
  server.set_attempt_limit(0);
  server.set_max_devices(1);
  auto full = sign_in(*b.svc, "user@example.com", kPassword);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(),
            "The account already has the maximum number of PCs — disconnect an old one in the "
            "device list on "
            "another PC");
  set_english(false);
  EXPECT_EQ(sign_in(*b.svc, "user@example.com", kPassword).error(),
            "К аккаунту уже подключено максимальное число ПК — отключи старый в списке устройств "
            "на другом ПК");
}

TEST_F(AccountTest, InviteOnlyAndClosedRegistration) {
  Pc a(server);
  server.set_registration("invite");
  server.add_invite("ABCD-1234-EFGH");
  EXPECT_EQ(registration_mode(*a.svc), "invite");

  auto none = sign_up(*a.svc, "user@example.com", kPassword, kRecovery, std::string("   "));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Invalid invitation code");
  // back() picks the newest registration request. The recorder keeps the earlier ones too, so the
  // order of these steps matters.
  auto body = parse_json(server.requests_to("/v1/register").back().body);
  EXPECT_FALSE(body->contains("invite"));  // only blanks: left out

  auto ok =
      sign_up(*a.svc, "user@example.com", kPassword, kRecovery, std::string(" ABCD-1234-EFGH "));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(parse_json(server.requests_to("/v1/register").back().body)->at("invite"),
            "ABCD-1234-EFGH");

  server.set_registration("closed");
  EXPECT_EQ(registration_mode(*a.svc), "closed");
  // A new address, so that the refusal comes from the closed registration and not from an account
  // that already exists.
  auto closed = sign_up(*a.svc, "other@example.com", kPassword, kRecovery, std::nullopt);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "Registration is closed");

  // The mode is the empty text whenever it cannot be asked.
  server.add_fault(answer_with("/v1/info", Reply{500, "oops", "text/plain", {}}));
  EXPECT_EQ(registration_mode(*a.svc), "");
  auto cfg = a.host.config();
  // Here the connection itself should fail, as a test machine normally has nothing listening on
  // port 1, while the 500 above is an answer that did arrive. Both must give the empty text.
  cfg.syncServer = "http://127.0.0.1:1";
  a.host.set_config(cfg);
  EXPECT_EQ(registration_mode(*a.svc), "");
}

TEST_F(AccountTest, ArgumentChecksComeBeforeAnyRequest) {
  Pc a(server);
  // Accepted cases really register an account, so each uses its own address. The blank in
  // "123456789 " counts as the tenth character, which shows that passwords are not trimmed before
  // the length check.
  struct Case {
    const char* what;
    std::string email, password, recovery;
    std::string error;  // empty: accepted
  };
  const std::string cyrillic10 = "абвгдеёжзи";
  // Each refused case breaks a single rule, so its error cannot come from another check. For
  // example "sixteen chars ok" has exactly 16 characters, enough for a password (10) and for a
  // recovery key (16), which leaves only the equality of the two to refuse.
  const Case cases[] = {
      {"no dot", "user@example", kPassword, kRecovery, "Enter an email"},
      {"no at", "user.example.com", kPassword, kRecovery, "Enter an email"},
      {"9-character password", "a@b.c", "123456789", kRecovery,
       "The password must be at least 10 characters"},
      {"15-character key", "a@b.c", kPassword, "123456789012345",
       "The recovery key must be at least 16 characters"},
      {"key equals password", "a@b.c", "sixteen chars ok", "sixteen chars ok",
       "The recovery key must differ from the password"},
      {"10 Cyrillic letters (20 bytes)", "cyr@b.c", cyrillic10, kRecovery, ""},
      {"10 with a trailing space", "space@b.c", "123456789 ", kRecovery, ""},
      {"just an at and a dot", ".@", kPassword, kRecovery, ""},
  };
  for (const auto& c : cases) {
    // Accepted cases do send requests, so the recorder is emptied for each case before a refused
    // one is expected to leave it empty.
    server.clear_requests();
    auto r = sign_up(*a.svc, c.email, c.password, c.recovery, std::nullopt);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      // error() needs a failed result, so a case accepted by mistake ends the test here instead of
      // reading it.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
      EXPECT_TRUE(server.requests().empty()) << c.what;
    }
  }
  set_english(false);
  EXPECT_EQ(sign_up(*a.svc, "a@b.c", "short", kRecovery, std::nullopt).error(),
            "Пароль — не короче 10 символов");

  // Plain http to another host is refused before anything is sent.
  set_english(true);
  auto cfg = a.host.config();
  cfg.syncServer = "http://sync.example.com";
  a.host.set_config(cfg);
  // The password "x" is far below the sign-up minimum, yet the answer is about the address:
  // sign_in does not report a length error here.
  EXPECT_EQ(sign_in(*a.svc, "a@b.c", "x").error(),
            "The key is sent only over https (plain http — only to this PC)");
}

TEST_F(AccountTest, UnsafeParametersStopSignInBeforeAnythingDerivedIsSent) {
  Pc a(server);
  register_on(a);
  Pc b(server, "fedcba9876543210fedcba9876543210");
  auto weak = server.account("user@example.com");
  // A prelogin answer built by hand from the account's real parameters, so that the one changed
  // number is what sets it apart from a normal answer.
  ordered_json pre;
  pre["kdf"] = weak["kdf"];
  pre["kdf"]["t"] = 2;
  pre["recovery_kdf"] = weak["recovery_kdf"];
  server.add_fault(answer_with("/v1/prelogin", Reply{200, pre.dump(), "application/json", {}}));
  // Drops the requests made by the registration, so the checks below see just this sign-in and the
  // recovery after it.
  server.clear_requests();
  auto r = sign_in(*b.svc, "user@example.com", kPassword);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The server sent unsafe password-protection parameters — sign-in stopped");
  // The login request would carry a value derived from the password with the weakened parameters,
  // so the check has to stop the sign-in before it.
  EXPECT_TRUE(server.requests_to("/v1/login").empty());

  // The password's t goes up to 3 before the recovery set gets its low m_kib, so the number under
  // test moves from one set to the other. The recovery must stop before it asks for the sealed
  // key.
  pre["kdf"]["t"] = 3;
  pre["recovery_kdf"]["m_kib"] = 65535;
  server.add_fault(answer_with("/v1/prelogin", Reply{200, pre.dump(), "application/json", {}}));
  auto rec = recover_account(*b.svc, "user@example.com", kRecovery, "a new password");
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error(), "The server sent unsafe password-protection parameters — sign-in stopped");
  EXPECT_TRUE(server.requests_to("/v1/recover/key").empty());
}

TEST_F(AccountTest, PasswordChangeRewrapsTheVaultKeyAndTheOldPasswordFails) {
  Pc a(server);
  register_on(a);
  // Both copies are taken before the change: the session must stay equal to its copy, while the
  // account must get a new salt and a new sealed vault key.
  auto before = a.session();
  auto old_account = server.account("user@example.com");

  EXPECT_EQ(change_password(*a.svc, kPassword, "short").error(),
            "The password must be at least 10 characters");
  auto r = change_password(*a.svc, kPassword, "the new password");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(a.session(), before);  // the stored session stays as it was

  auto now = server.account("user@example.com");
  EXPECT_NE(now["kdf"]["salt"], old_account["kdf"]["salt"]);
  EXPECT_NE(now["vault_key"], old_account["vault_key"]);
  // This copy is sealed for the recovery key, which a password change does not touch, so it must
  // stay the same.
  EXPECT_EQ(now["recovery_vault_key"], old_account["recovery_vault_key"]);
  // The new sealed vault key opens under the new password to the same key.
  auto kdf = kdf_from_json(now["kdf"]);
  ASSERT_TRUE(kdf);
  auto keys = derive_keys("the new password", *kdf);
  ASSERT_TRUE(keys);
  auto vault = unwrap_vault_key(keys->wrap, now["vault_key"].get<std::string>());
  ASSERT_TRUE(vault) << vault.error();
  // The session keeps the vault key as base64, so the unwrapped bytes are encoded before the
  // comparison.
  EXPECT_EQ(base64_encode(vault->data(), vault->size()), before->vault);

  Pc b(server, "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(sign_in(*b.svc, "user@example.com", kPassword).error(), "Wrong email or password");
  ASSERT_TRUE(sign_in(*b.svc, "user@example.com", "the new password"));
  EXPECT_EQ(vault_of(b), before->vault);

  // A wrong old password is refused by the service.
  EXPECT_EQ(change_password(*a.svc, "not the password", "another password").error(),
            "Wrong password");
}

TEST_F(AccountTest, PasswordChangeNeedsASessionWithAReadableVaultKey) {
  Pc a(server);
  EXPECT_EQ(change_password(*a.svc, "x", "long enough password").error(), "Sign in first");
  register_on(a);
  auto s = *a.session();
  // 31 bytes also encode to 44 characters, so the text is as long as a good key's and the fault
  // shows only in the decoded size.
  s.vault = base64_encode(std::string(31, 'k'));
  ASSERT_TRUE(write_session_data(&a.host.fp.credentials, s));
  server.clear_requests();
  EXPECT_EQ(change_password(*a.svc, kPassword, "long enough password").error(),
            "Corrupted session");
  // The failure falls between two requests: the parameters are fetched once, then the unreadable
  // vault key stops the change before anything is sent to /v1/password.
  EXPECT_EQ(server.requests_to("/v1/prelogin").size(), 1u);
  EXPECT_TRUE(server.requests_to("/v1/password").empty());
}

TEST_F(AccountTest, RecoveryKeepsTheVaultKeyAndReplacesThePassword) {
  Pc a(server);
  register_on(a);
  std::string vault = vault_of(a);
  Pc b(server, "fedcba9876543210fedcba9876543210");

  // The same text serves as recovery key and new password. It is not the account's recovery key
  // either, so the error also shows that the equality check comes before the key is judged.
  EXPECT_EQ(
      recover_account(*b.svc, "user@example.com", "the new password", "the new password").error(),
      "The new password must differ from the recovery key");
  EXPECT_EQ(recover_account(*b.svc, "user@example.com", "wrong recovery key!", "the new password")
                .error(),
            "Wrong email or recovery key");
  EXPECT_FALSE(b.session());

  auto st = recover_account(*b.svc, " USER@example.com", kRecovery, "the new password");
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(st->loggedIn);
  EXPECT_EQ(vault_of(b), vault);
  // Only the successful recovery restarts the program; the two refused attempts before it must not
  // have added any.
  EXPECT_EQ(b.restarts(), 1);

  // A third data folder with no session, so its sign-in depends on nothing but the password the
  // service now holds.
  Pc c(server, "00000000000000000000000000000000");
  EXPECT_EQ(sign_in(*c.svc, "user@example.com", kPassword).error(), "Wrong email or password");
  ASSERT_TRUE(sign_in(*c.svc, "user@example.com", "the new password"));
  EXPECT_EQ(vault_of(c), vault);

  // A second recovery with the same key proves itself the same way (no new recovery parameters).
  auto first = parse_json(server.requests_to("/v1/recover").back().body)->at("recovery_auth");
  ASSERT_TRUE(recover_account(*c.svc, "user@example.com", kRecovery, "a third password"));
  EXPECT_EQ(parse_json(server.requests_to("/v1/recover").back().body)->at("recovery_auth"), first);
}

TEST_F(AccountTest, DevicesListRevokeAndTheRevokedDeviceIsSignedOut) {
  Pc a(server);
  register_on(a);
  Pc b(server, "fedcba9876543210fedcba9876543210");
  ASSERT_TRUE(sign_in(*b.svc, "user@example.com", kPassword));

  auto list = device_list(*a.svc);
  ASSERT_TRUE(list) << list.error();
  // The account was created on a and joined by b, so the list is expected in that order. The
  // current flag marks the PC that asks, which is a here.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[0].current);
  EXPECT_FALSE((*list)[1].current);
  EXPECT_EQ((*list)[1].id, "fedcba9876543210fedcba9876543210");
  EXPECT_EQ((*list)[1].name, platform::default_device_name());

  ASSERT_TRUE(disconnect_device(*a.svc, (*list)[1].id));
  EXPECT_EQ(device_list(*a.svc)->size(), 1u);
  // The disconnected PC's token is refused from now on; the refusal's text comes as it is.
  auto refused = device_list(*b.svc);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Session expired — sign in again");
  EXPECT_EQ(account_summary(*b.svc).error(), "Session expired — sign in again");

  EXPECT_EQ(disconnect_device(*a.svc, "no/such?device").error(), "Device not found");
  // Unescaped, the slash would start a new path segment and the question mark a query. The test
  // looks at target because it keeps the path as sent, while path is already decoded.
  EXPECT_EQ(server.requests().back().target, "/v1/devices/no%2Fsuch%3Fdevice");
}

TEST_F(AccountTest, CommandsThatNeedASessionSayHowWithoutAnyRequest) {
  Pc a(server);
  register_on(a);
  // The entry keeps its server, email and vault key, but with an empty token all the commands
  // below must treat the PC as signed out and answer without asking the service.
  auto s = *a.session();
  s.token.clear();  // the service ended the session
  ASSERT_TRUE(write_session_data(&a.host.fp.credentials, s));
  server.clear_requests();
  EXPECT_EQ(account_summary(*a.svc).error(), "Not signed in");
  EXPECT_EQ(device_list(*a.svc).error(), "Sign in first");
  EXPECT_EQ(disconnect_device(*a.svc, "x").error(), "Sign in first");
  EXPECT_EQ(change_password(*a.svc, kPassword, "long enough password").error(), "Sign in first");
  EXPECT_TRUE(server.requests().empty());
  set_english(false);
  EXPECT_EQ(account_summary(*a.svc).error(), "Нет входа в аккаунт");
  EXPECT_EQ(device_list(*a.svc).error(), "Сначала войди в аккаунт");
}

TEST_F(AccountTest, SignOutQueuesTheTokenForgetsTheSessionAndRestarts) {
  Pc a(server);
  register_on(a);
  std::string token = a.session()->token;
  auto gen = a.svc->control().generation.load();

  ASSERT_TRUE(sign_out(*a.svc));
  EXPECT_FALSE(a.session());
  // One restart from the sign-up and one from the sign-out.
  EXPECT_EQ(a.restarts(), 2);
  EXPECT_GT(a.svc->control().generation.load(), gen);
  // The sign-out itself only has to queue the token together with its server; ending it at the
  // service is left to the cycle run by hand below.
  auto pending = a.svc->revocations().pending();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0], (Revocation{server.url(), token}));

  // The revocation thread's cycle ends the token at the service and empties the entry.
  a.svc->revocations().run_cycle(send_revocation, RevocationQueue::Clock::now());
  EXPECT_TRUE(server.tokens("user@example.com").empty());
  auto entry = config::revocations_entry(&a.host.fp.credentials);
  // The outer value says that the read worked, the inner one is empty because no text is stored
  // any more.
  EXPECT_FALSE(entry->read().value());
  auto logout = server.requests_to("/v1/logout").back();
  // The session is already gone at this point, so the token in this header comes from the queued
  // entry.
  EXPECT_EQ(logout.authorization, "Bearer " + token);
  EXPECT_EQ(logout.body, "{}");

  // Signed out already: nothing is queued, and it still restarts.
  ASSERT_TRUE(sign_out(*a.svc));
  EXPECT_EQ(a.restarts(), 3);
  EXPECT_TRUE(a.svc->revocations().pending()->empty());
}

TEST_F(AccountTest, SignOutFailsWholeWhenThePendingListCannotBeRead) {
  Pc a(server);
  register_on(a);
  auto entry = config::revocations_entry(&a.host.fp.credentials);
  // With an unreadable list the token cannot be queued. If the session were dropped all the same,
  // the token would be lost without being ended at the service, so the sign-out must fail first
  // and leave the damaged entry as it is.
  ASSERT_TRUE(entry->write("not json"));
  auto r = sign_out(*a.svc);
  ASSERT_FALSE(r);
  EXPECT_TRUE(a.session());  // nothing changed
  EXPECT_EQ(entry->read().value(), "not json");
  EXPECT_EQ(a.restarts(), 1);
}

TEST_F(AccountTest, SwitchingAccountsQueuesTheOldTokenForRevocation) {
  Pc a(server);
  register_on(a, "first@example.com");
  std::string old_token = a.session()->token;
  // The second sign-up replaces a live session, so the first token must go to the queue as in a
  // sign-out. Each sign-up adds one restart, which makes two.
  register_on(a, "second@example.com");
  EXPECT_EQ(a.session()->email, "second@example.com");
  auto pending = a.svc->revocations().pending();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].token, old_token);
  EXPECT_EQ(a.restarts(), 2);
}

TEST_F(AccountTest, SignInInsideTheAccountFolderStartsSyncingWithoutARestart) {
  Pc a(server);
  register_on(a);
  // The service ended the session; the program still runs in the account's folder.
  auto s = *a.session();
  s.token.clear();
  ASSERT_TRUE(write_session_data(&a.host.fp.credentials, s));
  a.host.set_profile_dir(a.svc->account_folder(s.server, s.email));
  // A second service on the same host, built after the profile folder has moved, plays the program
  // as it runs once it has restarted in the account's folder.
  SyncService in_folder(a.host);
  std::vector<std::uint64_t> started;
  // Records the generation it is given instead of starting an engine. It must be set before
  // sign_in, which triggers the start.
  in_folder.set_engine_starter([&](SyncService&, std::uint64_t gen) { started.push_back(gen); });

  auto st = in_folder.status();
  EXPECT_FALSE(st.loggedIn);
  // Follows from the folder the program runs in, not from the session: signed out, but still not
  // the local profile.
  EXPECT_FALSE(st.localProfile);
  EXPECT_TRUE(st.available);

  ASSERT_TRUE(sign_in(in_folder, "user@example.com", kPassword));
  EXPECT_EQ(a.restarts(), 1);  // only the first sign-up's
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], in_folder.control().generation.load());
  st = in_folder.status();
  EXPECT_TRUE(st.loggedIn);
  EXPECT_EQ(st.email, "user@example.com");
  EXPECT_FALSE(st.localProfile);
}

TEST_F(AccountTest, StatusWhileSignedOutInTheDataDirectory) {
  Pc a(server);
  auto st = a.svc->status();
  EXPECT_FALSE(st.loggedIn);
  EXPECT_TRUE(st.localProfile);
  EXPECT_FALSE(st.hasConflicts);
  EXPECT_TRUE(st.available);
  EXPECT_EQ(st.state, "idle");
  // Compared as text, so the order of the keys counts too, and lastSync and error must be there as
  // null rather than left out.
  EXPECT_EQ(
      status_json(st).dump(),
      R"({"loggedIn":false,"localProfile":true,"hasConflicts":false,"email":"","available":true,)"
      R"("state":"idle","lastSync":null,"error":null})");

  // Blank setting: the built-in address.
  auto cfg = a.host.config();
  cfg.syncServer = "  ";
  a.host.set_config(cfg);
  EXPECT_EQ(a.svc->server_url(), std::string(kDefaultSyncServer));
  // The blanks at both ends and all three trailing slashes have to go, while the two after
  // "https:" stay.
  cfg.syncServer = " https://sync.example.com/// ";
  a.host.set_config(cfg);
  EXPECT_EQ(a.svc->server_url(), "https://sync.example.com");

  // An empty folder is enough for hasConflicts, and the running service notices it at the next
  // status call.
  fs::create_directories(a.host.dir / "sync-conflicts");
  EXPECT_TRUE(a.svc->status().hasConflicts);
  ASSERT_TRUE(open_conflicts(*a.svc));
  EXPECT_EQ(a.host.fp.desktop.opened(),
            std::vector<std::string>{(a.host.dir / "sync-conflicts").string()});
}

// The two state files hold different ids, so the answer shows which one was read: the data
// directory's wins even though the profile lies elsewhere.
TEST_F(AccountTest, TheDeviceIdComesFromTheDataDirectoryWhateverTheProfile) {
  Pc a(server, "11111111111111111111111111111111");
  fs::path folder = a.host.dir / "accounts" / "x";
  fs::create_directories(folder);
  test::write_file(folder / "state.json", R"({"deviceId":"22222222222222222222222222222222"})");
  a.host.set_profile_dir(folder);
  SyncService in_folder(a.host);
  EXPECT_EQ(in_folder.device().id, "11111111111111111111111111111111");
  // Without that file the id falls back to the profile's own. The same service object must see the
  // change, so the id cannot be kept from the first call.
  fs::remove(a.host.dir / "state.json");
  EXPECT_EQ(in_folder.device().id, "22222222222222222222222222222222");
}

// The commands as the page calls them, through the dispatcher.
TEST_F(AccountTest, CommandsThroughTheDispatcher) {
  Pc a(server);
  auto& d = a.host.dispatcher();
  register_sync_commands(d, *a.svc);
  auto st = d.call("sync_status", json::object());
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["localProfile"], true);

  auto missing = d.call("sync_login", json{{"email", "a@b.c"}});
  ASSERT_FALSE(missing);
  // The error has to name the missing argument.
  EXPECT_NE(missing.error().find("password"), std::string::npos);

  // A null invite must count as no invite, just like std::nullopt in a direct call.
  auto reg = d.call("sync_register", json{{"email", "user@example.com"},
                                          {"password", kPassword},
                                          {"recovery", kRecovery},
                                          {"invite", nullptr}});
  ASSERT_TRUE(reg) << reg.error();
  EXPECT_EQ((*reg)["loggedIn"], true);
  EXPECT_EQ((*reg)["lastSync"], nullptr);

  auto devices = d.call("sync_devices", json::object());
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_TRUE((*devices)[0].contains("last_seen"));
  auto account = d.call("sync_account", json::object());
  ASSERT_TRUE(account);
  EXPECT_EQ((*account)["maxDevices"], 5);
  EXPECT_EQ(d.call("sync_registration", json::object()).value(), "");
  EXPECT_EQ(d.call("sync_now", json::object()).value(), nullptr);
  // sync_now answers null, and the request for a sync shows as this flag.
  EXPECT_TRUE(a.svc->control().pending);
  EXPECT_EQ(d.call("sync_open_conflicts", json::object()).value(), nullptr);
  // This test creates no sync-conflicts folder, so the command above succeeds without opening
  // anything.
  EXPECT_TRUE(a.host.fp.desktop.opened().empty());
  EXPECT_EQ(d.call("sync_logout", json::object()).value(), nullptr);
  EXPECT_FALSE(a.session());
}

}  // namespace
}  // namespace vantle::sync
