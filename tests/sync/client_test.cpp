// The sync service client against the loopback service: every account
// endpoint's happy path, the request bodies on the wire, and the one mapping
// of failures to texts.
#include "sync/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/sync_server.h"
#include "sync/crypto.h"
#include "util/tr.h"

namespace vantle::sync {
namespace {

using test::answer_with;
using test::cut_body;
using test::Fault;
using test::Reply;
using test::stall;
using test::SyncServer;
using namespace std::chrono_literals;

// Both limits sit below the 2500 ms stall used in the error table, so a silent server makes the
// client give up before the answer arrives and the suite stays fast.
ClientOptions quick() {
  return ClientOptions{2000ms, 1000ms};
}

// Throws instead of using ASSERT_*, which works only in functions returning void; gtest reports
// the exception as a failure of the running test.
SyncClient agent(const SyncServer& s, std::optional<std::string> token = std::nullopt) {
  auto c = sync_http_agent(s.url(), std::move(token), quick());
  if (!c) throw std::runtime_error(c.error());
  return std::move(*c);
}

// Returns the top-level keys in the order they stand on the wire. The ordered parser matters here:
// plain json sorts its keys, so a changed field order would go unnoticed. A body that does not
// parse gives an empty list, which then fails the comparison with the expected names.
std::vector<std::string> keys_of(std::string_view body) {
  auto j = parse_ordered_json_strict(body);
  std::vector<std::string> out;
  if (!j) return out;
  for (auto it = j->begin(); it != j->end(); ++it) out.push_back(it.key());
  return out;
}

class SyncClientTest : public ::testing::Test {
 protected:
  // The language switch outlives a single test, and some tests here turn English off. Setting it
  // before and after means that a test left early by a failed ASSERT still does not pass Russian
  // on to the next one.
  void SetUp() override { set_english(true); }
  void TearDown() override { set_english(true); }
  // gtest builds a new fixture object for each test, so accounts, queued faults and recorded
  // requests do not carry over between tests.
  SyncServer server;
};

// One account from sign-up to sign-out, with real derivations and sealing.
TEST_F(SyncClientTest, AccountLifecycleAgainstTheService) {
  const std::string email = "user@example.com";
  const DeviceIdentity pc1{"0123456789abcdef0123456789abcdef", "PC-1"};
  const DeviceIdentity pc2{"fedcba9876543210fedcba9876543210", "PC-2"};
  {
    auto c = agent(server);
    auto info = server_info(c);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->registration, "");
  }

  // Sign-up.
  Kdf kdf = new_kdf();
  // The recovery key gets its own parameters, separate from the password's. Prelogin has to return
  // both sets, and the checks below would catch them being swapped.
  Kdf rkdf = new_kdf();
  auto pw = derive_keys("correct horse battery", kdf);
  auto rk = derive_keys("recovery key 0123456789", rkdf);
  ASSERT_TRUE(pw && rk);
  // One vault key is wrapped twice, under the password's wrap key and under the recovery key's.
  // Either secret can therefore open it, and changing one leaves the other copy usable.
  Key32 vault = new_vault_key();
  RegisterReq reg{email,
                  pw->auth,
                  kdf,
                  wrap_vault_key(pw->wrap, vault),
                  rkdf,
                  rk->auth,
                  wrap_vault_key(rk->wrap, vault),
                  pc1,
                  std::nullopt};
  std::string token1;
  {
    auto c = agent(server);
    auto s = register_account(c, reg);
    ASSERT_TRUE(s) << s.error().message;
    token1 = s->token;
    auto r = server.requests_to("/v1/register").back();
    EXPECT_EQ(r.method, "POST");
    // Sign-up happens before any token exists, so the header must be absent.
    EXPECT_FALSE(r.authorization);
    EXPECT_EQ(r.content_type, "application/json");
    // The vector comparison checks order as well as presence. It also shows that an unset invite
    // is left out of the body rather than sent as null.
    EXPECT_EQ(keys_of(r.body),
              (std::vector<std::string>{"email", "auth", "kdf", "vault_key", "recovery_kdf",
                                        "recovery_auth", "recovery_vault_key", "device"}));
    auto body = json::parse(r.body);
    EXPECT_EQ(keys_of(body["kdf"].dump()).size(), 5u);
    // This comparison ignores key order, since json objects compare by sorted keys; the order
    // check above covers just the outer object.
    EXPECT_EQ(body["device"], json({{"id", pc1.id}, {"name", pc1.name}}));
    EXPECT_EQ(body["auth"], pw->auth);
  }
  // Nothing secret reached the service: it holds the proof and sealed texts only.
  auto stored = server.account(email);
  EXPECT_EQ(stored["auth"], pw->auth);
  EXPECT_EQ(stored["vault_key"].get<std::string>().size(), 96u);

  // Sign-in from a second PC.
  std::string token2;
  {
    auto c = agent(server);
    // The second PC starts with nothing but the email and password. It has to fetch the parameters
    // first, because the same password gives the same auth value only with the same kdf.
    auto pre = prelogin(c, email);
    ASSERT_TRUE(pre) << pre.error().message;
    EXPECT_EQ(pre->kdf, kdf);
    EXPECT_EQ(pre->recovery_kdf, rkdf);
    // The parameters came from the service, so they are checked before the derivation is run with
    // them.
    ASSERT_TRUE(check_kdf(pre->kdf));
    auto again = derive_keys("correct horse battery", pre->kdf);
    auto s = login(c, LoginReq{email, again->auth, pc2});
    ASSERT_TRUE(s) << s.error().message;
    token2 = s->token;
    // The login answer carries the vault key still sealed. It is opened here with the wrap key,
    // which is derived locally and is not among the fields sent.
    auto opened = unwrap_vault_key(again->wrap, s->vault_key);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, vault);
    EXPECT_EQ(keys_of(server.requests_to("/v1/login").back().body),
              (std::vector<std::string>{"email", "auth", "device"}));
  }

  // Account and devices, seen from PC-2.
  {
    auto c = agent(server, token2);
    auto a = account_info(c);
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->email, email);
    // PC-1 was added by the sign-up and PC-2 by the login, which makes two.
    EXPECT_EQ(a->devices, 2);
    EXPECT_EQ(a->maxDevices, 5);
    auto d = list_devices(c);
    ASSERT_TRUE(d) << d.error().message;
    ASSERT_EQ(d->size(), 2u);
    EXPECT_EQ((*d)[0].id, pc1.id);
    // The current flag depends on who asks: this client holds token2, so PC-2 is marked and PC-1
    // is not.
    EXPECT_FALSE((*d)[0].current);
    EXPECT_EQ((*d)[1].name, "PC-2");
    EXPECT_TRUE((*d)[1].current);
    EXPECT_GT((*d)[1].created, 0);
    EXPECT_EQ(device_info_json((*d)[1]).dump().find("\"last_seen\":") != std::string::npos, true);
    EXPECT_EQ(account_info_json(*a).begin().key(), "email");
  }

  // Password change on PC-1: the old password stops working, the vault key stays.
  Kdf kdf2 = new_kdf();
  auto pw2 = derive_keys("a brand new password", kdf2);
  {
    auto c = agent(server, token1);
    // The request proves knowledge of the old password through its auth value and replaces three
    // things together: auth, kdf and the wrapped vault key. The vault key inside is the same, so
    // it remains valid for whatever was sealed with it.
    auto r = change_password(
        c, PasswordReq{pw->auth, pw2->auth, kdf2, wrap_vault_key(pw2->wrap, vault)});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(keys_of(server.requests_to("/v1/password").back().body),
              (std::vector<std::string>{"auth", "new_auth", "kdf", "vault_key"}));
    EXPECT_EQ(server.requests_to("/v1/password").back().authorization, "Bearer " + token1);
    // A refused login gives the service's own wording along with the HTTP status, as no special
    // code applies.
    auto old = login(c, LoginReq{email, pw->auth, pc1});
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message, "Wrong email or password");
    EXPECT_EQ(old.error().status, 401);
  }

  // Recovery with the recovery key on a third PC.
  {
    auto c = agent(server);
    auto pre = prelogin(c, email);
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->kdf, kdf2);
    auto rk2 = derive_keys("recovery key 0123456789", pre->recovery_kdf);
    // The password change left the recovery parameters alone, so the same recovery text still
    // yields the auth value registered at sign-up.
    EXPECT_EQ(rk2->auth, rk->auth);
    // Recovery takes two calls. The first trades the recovery proof for the vault key sealed under
    // the recovery key; the client opens it locally, and the second call sends it back wrapped
    // under the new password, along with the new auth and kdf.
    auto key = recover_key(c, email, rk2->auth);
    ASSERT_TRUE(key) << key.error().message;
    auto opened = unwrap_vault_key(rk2->wrap, key->recovery_vault_key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, vault);
    Kdf kdf3 = new_kdf();
    auto pw3 = derive_keys("third password here", kdf3);
    auto s =
        recover(c, RecoverReq{email, rk2->auth, pw3->auth, kdf3, wrap_vault_key(pw3->wrap, *opened),
                              DeviceIdentity{"c3", "PC-3"}});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(
        keys_of(server.requests_to("/v1/recover").back().body),
        (std::vector<std::string>{"email", "recovery_auth", "auth", "kdf", "vault_key", "device"}));
    EXPECT_EQ(keys_of(server.requests_to("/v1/recover/key").back().body),
              (std::vector<std::string>{"email", "recovery_auth"}));
  }

  // PC-2 disconnects PC-1, then signs itself out.
  {
    // token2 dates from before the password change and the recovery, so this block also relies on
    // neither of them ending PC-2's session.
    auto c = agent(server, token2);
    ASSERT_TRUE(revoke_device(c, pc1.id));
    // Revoking the same device twice is not silently accepted: the second call finds no such
    // device and reports 404.
    auto gone = revoke_device(c, pc1.id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().status, 404);
    auto c1 = agent(server, token1);
    // Removing a device also ends its session, so the token that worked for the password change is
    // now refused.
    auto refused = account_info(c1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 401);
    ASSERT_TRUE(logout(c));
    auto r = server.requests_to("/v1/logout").back();
    // Sign-out has nothing to send, yet the POST still carries an empty JSON object and the
    // matching content type.
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(account_info(c).error().status, 401);
  }
}

TEST_F(SyncClientTest, RegistrationModesAndInvite) {
  server.set_registration("invite");
  server.add_invite("WELCOME");
  auto c = agent(server);
  EXPECT_EQ(server_info(c)->registration, "invite");
  // Short literals stand in for proofs and sealed keys, which the loopback service accepts as they
  // are, so no slow derivation is needed here.
  RegisterReq reg{"a@b.c", "auth", new_kdf(),   "vk",        new_kdf(),
                  "rauth", "rvk",  {"d1", "n"}, std::nullopt};
  auto refused = register_account(c, reg);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 403);
  // Without an invite the last key is device; once one is set, invite follows it. The field is
  // omitted when unset, not sent empty.
  EXPECT_EQ(keys_of(server.requests_to("/v1/register").back().body).back(), "device");
  reg.invite = "WELCOME";
  ASSERT_TRUE(register_account(c, reg));
  EXPECT_EQ(keys_of(server.requests_to("/v1/register").back().body).back(), "invite");
  // A new email keeps the refusal from being explained by an account that already exists; what
  // remains is the used-up code.
  reg.email = "other@b.c";
  EXPECT_FALSE(register_account(c, reg));  // one-time code
}

TEST_F(SyncClientTest, DeviceLimitGivesItsOwnText) {
  // With a limit of one, the registering PC takes the only place, and a login with another device
  // id must fail.
  server.set_max_devices(1);
  auto c = agent(server);
  RegisterReq reg{"a@b.c", "auth", new_kdf(),   "vk",        new_kdf(),
                  "rauth", "rvk",  {"d1", "n"}, std::nullopt};
  ASSERT_TRUE(register_account(c, reg));
  auto second = login(c, LoginReq{"a@b.c", "auth", {"d2", "other"}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "The account already has the maximum number of PCs — disconnect an old one in the "
            "device list on "
            "another PC");
  EXPECT_EQ(second.error().code, "device_limit");
  EXPECT_EQ(second.error().status, 403);
  // Devices are counted by id, not by name: d1 with a new name reuses its place even though the
  // limit is reached.
  EXPECT_TRUE(
      login(c, LoginReq{"a@b.c", "auth", {"d1", "renamed"}}));  // the same PC signs in again
}

// ---- The error mapping table, run against every endpoint.

struct Endpoint {
  // Becomes the suffix of the generated test name, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  const char* method;
  const char* path;
  // Gives nullopt on success and the error otherwise, so that one table can drive endpoints with
  // different result types.
  std::function<std::optional<SyncError>(SyncClient&)> call;
  bool empty_object_ok = false;  // `{}` is a valid answer (every key optional)
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Endpoint.
// It makes a failing case print as its method and path instead of raw bytes.
void PrintTo(const Endpoint& e, std::ostream* os) {
  *os << e.method << " " << e.path;
}

// Drops the value type of the result, which lets lambdas around differently typed calls share one
// std::function signature.
template <typename T>
std::optional<SyncError> err_of(const SyncResult<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Each entry must issue exactly one request to the listed method and path, since the table test
// counts and compares them. The lambdas capture k by value because they outlive this function.
std::vector<Endpoint> endpoints() {
  const Kdf k{"argon2id", "AAECAwQFBgcICQoLDA0ODw==", 65536, 3, 1};
  return {
      {"prelogin", "POST", "/v1/prelogin",
       [](SyncClient& c) { return err_of(prelogin(c, "a@b.c")); }},
      {"login", "POST", "/v1/login",
       [](SyncClient& c) {
         return err_of(login(c, LoginReq{"a@b.c", "x", {"d", "n"}}));
       }},
      {"register", "POST", "/v1/register",
       [k](SyncClient& c) {
         return err_of(register_account(
             c, RegisterReq{"a@b.c", "x", k, "v", k, "r", "rv", {"d", "n"}, "inv"}));
       }},
      {"recover_key", "POST", "/v1/recover/key",
       [](SyncClient& c) { return err_of(recover_key(c, "a@b.c", "r")); }},
      {"recover", "POST", "/v1/recover",
       [k](SyncClient& c) {
         return err_of(recover(c, RecoverReq{"a@b.c", "r", "x", k, "v", {"d", "n"}}));
       }},
      {"password", "POST", "/v1/password",
       [k](SyncClient& c) {
         return err_of(change_password(c, PasswordReq{"o", "n", k, "v"}));
       }},
      {"info", "GET", "/v1/info", [](SyncClient& c) { return err_of(server_info(c)); }},
      {"account", "GET", "/v1/account", [](SyncClient& c) { return err_of(account_info(c)); },
       true},
      {"devices", "GET", "/v1/devices", [](SyncClient& c) { return err_of(list_devices(c)); }},
      {"revoke", "DELETE", "/v1/devices/dev-1",
       [](SyncClient& c) { return err_of(revoke_device(c, "dev-1")); }},
      {"logout", "POST", "/v1/logout", [](SyncClient& c) { return err_of(logout(c)); }},
  };
}

class SyncErrorTable : public ::testing::TestWithParam<Endpoint> {
 protected:
  void SetUp() override { set_english(true); }
  // Shared by all rows of one endpoint's run, which is why the loop clears faults and requests
  // before each row.
  SyncServer server;
};

// The body goes out as given, without checking, so broken or empty text can also be sent under a
// JSON content type.
Reply json_reply(int status, std::string body) {
  return Reply{status, std::move(body), "application/json", {}};
}
// The page says Bad Gateway whatever the status, so a row with 413 shows that the text comes from
// the status and not from the body.
Reply html_reply(int status) {
  return Reply{status, "<html><body>Bad Gateway</body></html>", "text/html", {}};
}

TEST_P(SyncErrorTable, MapsEveryOutcome) {
  const Endpoint& ep = GetParam();
  struct Case {
    const char* what;
    Fault fault;
    std::string message;  // exact text, or a prefix when it ends with "…"
    std::optional<std::string> code;
    // Holds the HTTP status for 4xx and 5xx answers, and 0 when no answer came or a 2xx or 3xx
    // answer could not be read.
    std::uint16_t status;
  };
  const std::string long_text(1000, 'x');
  // The rows fix an order of choice for error statuses. The codes device_limit and storage_full
  // pick the client's own text whatever the status or server wording; otherwise a non-blank error
  // string is shown, cut to 300 characters; otherwise the text is "Server error" and the number.
  // An unknown code such as gone is passed on but does not change the text. A body cut short is a
  // parse failure under 200 but falls back to the number under 500. Paths are left empty here and
  // filled in by the loop.
  const Case cases[] = {
      {"401 with error text", answer_with("", json_reply(401, R"({"error":"Session expired"})")),
       "Session expired", std::nullopt, 401},
      {"403 without code", answer_with("", json_reply(403, R"({"error":"Not allowed here"})")),
       "Not allowed here", std::nullopt, 403},
      {"404 with unknown code",
       answer_with("", json_reply(404, R"({"error":"No such thing","code":"gone","x":1})")),
       "No such thing", "gone", 404},
      {"409 device_limit",
       answer_with("", json_reply(409, R"({"error":"whatever","code":"device_limit"})")),
       "The account already has the maximum number of PCs — disconnect an old one in the device "
       "list on another PC",
       "device_limit", 409},
      {"413 html", answer_with("", html_reply(413)), "Server error 413", std::nullopt, 413},
      {"429 storage_full",
       answer_with("", json_reply(429, R"({"error":"slow down","code":"storage_full"})")),
       "Cloud storage is full", "storage_full", 429},
      {"500 object without error", answer_with("", json_reply(500, "{}")), "Server error 500",
       std::nullopt, 500},
      {"500 error of wrong type", answer_with("", json_reply(500, R"({"error":5})")),
       "Server error 500", std::nullopt, 500},
      {"502 html", answer_with("", html_reply(502)), "Server error 502", std::nullopt, 502},
      {"503 blank error", answer_with("", json_reply(503, R"({"error":"  "})")), "Server error 503",
       std::nullopt, 503},
      {"500 long error is cut",
       answer_with("", json_reply(500, R"({"error":")" + long_text + R"("})")),
       std::string(300, 'x') + "…", std::nullopt, 500},
      {"200 malformed JSON", answer_with("", json_reply(200, R"({"token": )")),
       "Cannot parse the server response: …", std::nullopt, 0},
      {"200 empty body", answer_with("", json_reply(200, "")),
       "Cannot parse the server response: …", std::nullopt, 0},
      {"200 wrong shape", answer_with("", json_reply(200, R"([1,2])")),
       "Cannot parse the server response: …", std::nullopt, 0},
      {"301 not followed",
       answer_with("", Reply{301, "", "text/plain", {{"Location", "/v1/elsewhere"}}}),
       "Cannot parse the server response: …", std::nullopt, 0},
      {"silent server", stall("", 2500ms), "No connection to the server: …", std::nullopt, 0},
      {"body stops halfway", cut_body("", json_reply(200, ""), R"({"tok)"),
       "Cannot parse the server response: …", std::nullopt, 0},
      {"error body stops halfway", cut_body("", json_reply(500, ""), R"({"error":"x)"),
       "Server error 500", std::nullopt, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is const and names no endpoint, so a copy is aimed at the method and path under
    // test.
    Fault f = c.fault;
    f.method = ep.method;
    f.path = ep.path;
    server.clear_faults();
    server.add_fault(f);
    server.clear_requests();
    auto client = agent(server, "tok");
    auto e = ep.call(client);
    ASSERT_TRUE(e.has_value());
    // The ellipsis takes three bytes in UTF-8, hence the subtraction of 3. The row with 300 x's
    // also ends in one, but there it is part of the exact text, so it is excluded from prefix
    // matching.
    if (c.message.ends_with("…") && c.message != std::string(300, 'x') + "…") {
      EXPECT_TRUE(e->message.starts_with(c.message.substr(0, c.message.size() - 3))) << e->message;
      // The fixed prefix must be followed by a reason. For "No connection to the server: …" the
      // prefix is 29 bytes, so the message needs at least 30.
      EXPECT_GT(e->message.size(), c.message.size() - 3) << "the description is missing";
    } else {
      EXPECT_EQ(e->message, c.message);
    }
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->status, c.status);
    // Bounds the whole message in bytes, including the parser and transport descriptions whose
    // exact wording is not compared.
    EXPECT_LE(e->message.size(), 400u);
    auto reqs = server.requests();
    // Stops the row if the count is off, as reqs[0] is read next. The silent and cut-off rows are
    // where a retry would show up, and the 301 row is where a followed redirect would.
    ASSERT_EQ(reqs.size(), 1u) << "one request, no retry, no redirect";
    EXPECT_EQ(reqs[0].method, ep.method);
    EXPECT_EQ(reqs[0].path, ep.path);
    EXPECT_EQ(reqs[0].authorization, "Bearer tok");
  }
  // A success with `{}`: only the account summary has every key optional.
  server.clear_faults();
  server.add_fault(answer_with(ep.path, json_reply(200, "{}"), ep.method));
  auto client = agent(server);
  auto e = ep.call(client);
  if (ep.empty_object_ok) {
    EXPECT_FALSE(e.has_value());
  } else {
    ASSERT_TRUE(e.has_value());
    // An empty object counts as a failed read even for calls that return no data, such as logout;
    // the status is 0 although HTTP said 200.
    EXPECT_TRUE(e->message.starts_with("Cannot parse the server response: ")) << e->message;
    EXPECT_EQ(e->status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Endpoints, SyncErrorTable, ::testing::ValuesIn(endpoints()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Reading answers

TEST_F(SyncClientTest, MissingKeysAreNamed) {
  server.add_fault(answer_with("/v1/login", json_reply(200, R"({"token":"t"})")));
  auto c = agent(server);
  auto r = login(c, LoginReq{"a@b.c", "x", {"d", "n"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Cannot parse the server response: missing field `vault_key`");
  // Both kdf objects are incomplete, but kdf is read first, so the message names its missing p
  // together with the enclosing object.
  server.add_fault(answer_with(
      "/v1/prelogin",
      json_reply(200,
                 R"({"kdf":{"alg":"argon2id","salt":"","m_kib":1,"t":1},"recovery_kdf":{}})")));
  auto p = prelogin(c, "a@b.c");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "Cannot parse the server response: missing field `p` in `kdf`");
}

TEST_F(SyncClientTest, NullAnswers) {
  // For a call without a result, success is a JSON null, with surrounding whitespace allowed. An
  // empty body, an empty object, a 204 and a truncated null are all refused, so a cut-off answer
  // is not taken for a completed password change.
  const std::pair<Reply, bool> cases[] = {
      {json_reply(200, "null"), true},
      {json_reply(200, " null\n"), true},
      {json_reply(200, ""), false},
      {json_reply(200, "{}"), false},
      {Reply{204, "", "text/plain", {}}, false},
      {json_reply(200, "nul"), false},
  };
  for (const auto& [reply, ok] : cases) {
    server.add_fault(answer_with("/v1/password", reply));
    auto c = agent(server, "t");
    auto r = change_password(c, PasswordReq{"a", "b", new_kdf(), "v"});
    EXPECT_EQ(r.has_value(), ok) << reply.body;
    if (!r) {
      EXPECT_TRUE(r.error().message.starts_with("Cannot parse the server response: "))
          << r.error().message;
    }
  }
}

TEST_F(SyncClientTest, AccountSummaryKeysAreOptionalDeviceKeysAreNot) {
  server.add_fault(answer_with("/v1/account",
                               json_reply(200, R"({"email":"a@b.c","devices":2,"maxDevices":5})")));
  auto c = agent(server, "t");
  auto a = account_info(c);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->devices, 2);
  // Keys absent from the summary read as 0, and the JSON written back lists all five, so a reader
  // of it cannot tell absent from zero.
  EXPECT_EQ(a->bytesUsed, 0);
  EXPECT_EQ(a->maxBytes, 0);
  EXPECT_EQ(account_info_json(*a).dump(),
            R"({"email":"a@b.c","devices":2,"maxDevices":5,"bytesUsed":0,"maxBytes":0})");

  // Device entries are strict where the summary is lenient: one missing last_seen fails the whole
  // list.
  server.add_fault(answer_with(
      "/v1/devices", json_reply(200, R"([{"id":"a","name":"n","created":1,"current":true}])")));
  auto d = list_devices(c);
  ASSERT_FALSE(d);
  EXPECT_TRUE(
      d.error().message.starts_with("Cannot parse the server response: missing field `last_seen`"));
  server.add_fault(answer_with("/v1/devices", json_reply(200, R"({"id":"a"})")));
  EXPECT_FALSE(list_devices(c));
  // An account with no devices listed is a valid answer, unlike the bare object above, which is
  // not an array.
  server.add_fault(answer_with("/v1/devices", json_reply(200, "[]")));
  auto empty = list_devices(c);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The unknown os key is ignored on reading and does not reappear when the entry is written out
  // again.
  server.add_fault(answer_with(
      "/v1/devices",
      json_reply(200,
                 R"([{"id":"a","name":"n","created":1,"last_seen":2,"current":false,"os":"x"}])")));
  auto one = list_devices(c);
  ASSERT_TRUE(one);
  EXPECT_EQ(device_info_json(one->at(0)).dump(),
            R"({"id":"a","name":"n","created":1,"last_seen":2,"current":false})");
}

// ---- Requests

TEST_F(SyncClientTest, BearerTokenOnEveryRequestOnlyWhenPresent) {
  // Whether these calls succeed does not matter; the checks look at the recorded requests.
  auto with = agent(server, "secret-token");
  (void)prelogin(with, "a@b.c");
  (void)server_info(with);
  (void)account_info(with);
  for (const auto& r : server.requests())
    EXPECT_EQ(r.authorization, "Bearer secret-token") << r.path;
  // Without this the second loop would also see the earlier requests, which do carry a token.
  server.clear_requests();
  auto without = agent(server);
  (void)prelogin(without, "a@b.c");
  (void)server_info(without);
  for (const auto& r : server.requests()) {
    EXPECT_FALSE(r.authorization) << r.path;
    // Checks both directions at once: a GET has no body, and any other method here has one.
    EXPECT_EQ(r.method == "GET", r.body.empty());
  }
}

// A service that quotes the request back in its error puts the token into
// the text shown and logged; the token never gets that far.
TEST_F(SyncClientTest, AnErrorThatEchoesTheRequestHidesTheToken) {
  // Quotes the Authorization header back inside the error text, with the token in full.
  server.set_override([](const test::RecordedRequest& r) -> std::optional<Reply> {
    ordered_json echo;
    echo["error"] = "bad request: Authorization: " + r.authorization.value_or("");
    return Reply{400, echo.dump(), "application/json", {}};
  });
  auto c = agent(server, "tok-3f9a1c");
  auto r = account_info(c);
  ASSERT_FALSE(r);
  // Just the token is replaced, so the rest of the server's wording, including the word Bearer,
  // stays readable.
  EXPECT_EQ(r.error().message, "bad request: Authorization: Bearer ***");
}

TEST_F(SyncClientTest, ServerAddressIsTrimmedOfBlanksAndSlashes) {
  // Outer blanks have to go before the slashes can be stripped from the end. With slashes left
  // over, the joined target would not be exactly /v1/info, which is checked below.
  auto c = sync_http_agent("  " + server.url() + "///  ", std::nullopt, quick());
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->base_url(), server.url());
  ASSERT_TRUE(server_info(*c));
  EXPECT_EQ(server.requests().back().target, "/v1/info");
}

TEST_F(SyncClientTest, AddressRules) {
  const std::string https_only = "The key is sent only over https (plain http — only to this PC)";
  const std::string invalid = "Invalid service address";
  const std::pair<const char*, std::string> cases[] = {
      {"https://sync.example.com", ""},
      {"https://sync.example.com:8443/base/", ""},
      {"http://localhost:1", ""},
      {"HTTP://LOCALHOST:1", ""},
      {"http://127.0.0.1:1", ""},
      {"http://[::1]:1", ""},
      {"http://example.com", https_only},
      {"http://127.0.0.2", https_only},
      {"http://localhost.example.com", https_only},
      {"http://192.168.1.10", https_only},
      {"ftp://localhost", invalid},
      {"not an address", invalid},
      {"", invalid},
      {"https://", invalid},
  };
  for (const auto& [addr, expect] : cases) {
    auto c = sync_http_agent(addr, std::nullopt, quick());
    if (expect.empty()) {
      EXPECT_TRUE(c) << addr << ": " << (c ? "" : c.error());
    } else {
      ASSERT_FALSE(c) << addr;
      EXPECT_EQ(c.error(), expect) << addr;
    }
  }
  // The texts follow the language in force at the call; TearDown puts English back.
  set_english(false);
  EXPECT_EQ(sync_http_agent("http://example.com", std::nullopt).error(),
            "Ключ отправляется только по https (обычный http — только на этот ПК)");
  EXPECT_EQ(sync_http_agent("::", std::nullopt).error(), "Неверный адрес сервиса");
}

TEST_F(SyncClientTest, DeviceIdIsOnePercentEncodedPathSegment) {
  auto c = agent(server);
  // Holds the characters that would otherwise split the path, start a query or fragment, or read
  // as an escape.
  const std::string odd = "pc/1?x y#z%";
  RegisterReq reg{"a@b.c", "auth", new_kdf(),  "vk",        new_kdf(),
                  "rauth", "rvk",  {odd, "n"}, std::nullopt};
  auto s = register_account(c, reg);
  ASSERT_TRUE(s);
  auto t = agent(server, s->token);
  // A second device is needed to do the revoking, so that its own session survives and can list
  // what is left.
  auto other = login(c, LoginReq{"a@b.c", "auth", {"second", "n2"}});
  ASSERT_TRUE(other);
  auto t2 = agent(server, other->token);
  ASSERT_TRUE(revoke_device(t2, odd)) << "the service saw the whole id";
  auto r = server.requests_to("/v1/devices/" + odd);
  ASSERT_EQ(r.size(), 1u);
  // The target is the raw request line, while requests_to above matches the decoded path. The
  // slash becomes %2F, the question mark %3F, the blank %20, the hash %23 and the percent sign
  // %25, each encoded once.
  EXPECT_EQ(r[0].target, "/v1/devices/pc%2F1%3Fx%20y%23z%25");
  EXPECT_EQ(r[0].method, "DELETE");
  EXPECT_TRUE(r[0].body.empty());
  EXPECT_EQ(list_devices(t2)->size(), 1u);
  EXPECT_EQ(encode_path_segment("Az09-._~"), "Az09-._~");
  // Encoding works on UTF-8 bytes: this one letter is the two bytes D1 91 and so gives two
  // escapes.
  EXPECT_EQ(encode_path_segment("ё"), "%D1%91");
}

TEST_F(SyncClientTest, NoConnectionWhenNothingListens) {
  int port;
  {
    // Lives just long enough to obtain a port. It must be destroyed before the request, so that
    // nothing is listening there any more.
    SyncServer gone;
    port = gone.port();
  }
  auto c = sync_http_agent("http://127.0.0.1:" + std::to_string(port), std::nullopt, quick());
  ASSERT_TRUE(c);
  auto r = server_info(*c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("No connection to the server: ")) << r.error().message;
  EXPECT_GT(r.error().message.size(), std::string("No connection to the server: ").size());
  EXPECT_EQ(r.error().status, 0);
  EXPECT_FALSE(r.error().code);
}

TEST_F(SyncClientTest, RussianTexts) {
  set_english(false);
  // The four faults share one path and are used up one per request in the order added, so the four
  // expectations below must keep the same order.
  server.add_fault(answer_with("/v1/info", html_reply(502)));
  server.add_fault(answer_with("/v1/info", json_reply(200, "{")));
  server.add_fault(
      answer_with("/v1/info", json_reply(507, R"({"error":"full","code":"storage_full"})")));
  server.add_fault(
      answer_with("/v1/info", json_reply(403, R"({"error":"x","code":"device_limit"})")));
  auto c = agent(server);
  EXPECT_EQ(server_info(c).error().message, "Ошибка сервера 502");
  EXPECT_TRUE(server_info(c).error().message.starts_with("Ответ сервера не разобрать: "));
  EXPECT_EQ(server_info(c).error().message, "Место в облаке закончилось");
  EXPECT_EQ(server_info(c).error().message,
            "К аккаунту уже подключено максимальное число ПК — отключи старый в списке устройств "
            "на другом ПК");
  int port;
  {
    SyncServer gone;
    port = gone.port();
  }
  auto none = sync_http_agent("http://127.0.0.1:" + std::to_string(port), std::nullopt, quick());
  EXPECT_TRUE(server_info(*none).error().message.starts_with("Нет связи с сервером: "));
}

TEST_F(SyncClientTest, ServerTextsAreCutAndControlCharactersBlanked) {
  EXPECT_EQ(cut_text("short"), "short");
  EXPECT_EQ(cut_text(std::string(301, 'a')), std::string(300, 'a') + "…");
  // Shows that the limit counts characters, not bytes: 301 two-byte letters are cut to 300, which
  // is 600 bytes plus the ellipsis. A byte limit of 300 would keep just 150 letters.
  std::string cyr;
  for (int i = 0; i < 301; ++i) cyr += "ж";
  std::string cut = cut_text(cyr);
  EXPECT_EQ(cut.size(), 600u + std::string("…").size());
  // The newline and the escape character each become one blank; the printable rest of the terminal
  // sequence stays.
  EXPECT_EQ(cut_text("a\nb\x1b[31m"), "a b [31m");
}

TEST_F(SyncClientTest, AnAnswerPastTheSizeCapIsRefusedWithoutBeingKept) {
  server.set_override([](const test::RecordedRequest& r) -> std::optional<Reply> {
    if (r.path != "/v1/info") return std::nullopt;
    // The body is a little over 4 MiB (4 << 20 bytes of padding) against a cap of 64 << 10, which
    // is 65536 bytes. Other paths return nullopt and are left to the service's normal handling.
    return Reply{200, R"({"pad":")" + std::string(4 << 20, 'x') + R"("})", "application/json", {}};
  });
  ClientOptions small = quick();
  small.max_body_bytes = 64 << 10;
  auto c = sync_http_agent(server.url(), std::nullopt, small);
  ASSERT_TRUE(c);
  // Calls send directly to see what the typed calls hide: an answer marked incomplete, no more
  // than the cap kept in memory, and the reason as a transport error.
  HttpOutcome o = c->send("GET", "/v1/info");
  EXPECT_FALSE(o.body_complete);
  EXPECT_LE(o.body.size(), std::size_t{64 << 10});
  EXPECT_EQ(o.transport_error, "the server's answer is larger than 65536 bytes");
  EXPECT_FALSE(server_info(*c));
  // Under the cap the same client reads answers as before.
  server.set_override(nullptr);
  EXPECT_TRUE(server_info(*c));
}

}  // namespace
}  // namespace vantle::sync
