// Origin binding of stored passwords and keys, and the address rule.
#include "config/credentials.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "support/store_credentials.h"
#include "support/temp_dir.h"
#include "util/tr.h"

namespace vantle::config {
namespace {

// This binary runs with the credential suffix "sfx" and a key-origins.json
// path in a folder of its own, both fixed once for the process.
class Once : public ::testing::Environment {
 public:
  void SetUp() override {
    set_credential_suffix("sfx");
    set_key_origins_path(dir.path() / "key-origins.json");
  }
  // Created together with the environment object, so its path exists before SetUp uses it, and it
  // lives as long as g_env does.
  test::TempDir dir;
};
// GoogleTest takes ownership of the object and returns the same pointer, so nothing here may
// delete it. Registration happens during static initialisation, so SetUp runs before the first
// test.
Once* g_env = static_cast<Once*>(::testing::AddGlobalTestEnvironment(new Once));

// Replaces the whole file at the path given in SetUp; the two names must stay equal.
// BareValuesNeedKeyOrigins calls this repeatedly and expects the next lookup to see the new text,
// so a cached first read would break it.
void write_origins(const std::string& text) {
  test::write_file(g_env->dir / "key-origins.json", text);
}

// One row of the table: an address as typed, and either its normalised origin or one of two kinds
// of refusal.
struct Addr {
  const char* address;
  const char* origin;  // nullptr: refused as invalid; "https": refused by the https rule
};

TEST(KeyServiceOrigin, Table) {
  set_english(true);
  // Accepted rows lose outer spaces, path and query, and their host is lower-cased. The scheme's
  // default port goes (443 for https, 80 for http) while 8443 stays. In 2001:DB8:0:0:1:0:0:1 both
  // zero runs have equal length, so the first is shortened. The rows marked "https" are well
  // formed but leave this PC over http; localhost.example.com is not localhost. The no-break space
  // literal is split because \xA0 followed by b would be read as one longer hex escape.
  const Addr cases[] = {
      {"  https://API.Example.com/v1/ ", "https://api.example.com"},
      {"https://api.example.com:443/x", "https://api.example.com"},
      {"HTTPS://api.example.com:8443", "https://api.example.com:8443"},
      {"http://localhost:11434/v1", "http://localhost:11434"},
      {"http://LOCALHOST", "http://localhost"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]"},
      {"http://127.1/", "http://127.0.0.1"},
      {"https://пример.рф/api", "https://xn--e1afmkfd.xn--p1ai"},
      {"https://[2001:DB8:0:0:1:0:0:1]", "https://[2001:db8::1:0:0:1]"},
      {"https://h?x=1", "https://h"},
      {"http://192.168.1.10/v1", "https"},
      {"http://example.com", "https"},
      {"http://localhost.example.com", "https"},
      {"ftp://example.com", nullptr},
      {"example.com", nullptr},
      {"https://user@example.com", nullptr},
      {"https://exa mple.com", nullptr},
      {"https://example.com\\x", nullptr},
      {"https:///x", nullptr},
      {"https://", nullptr},
      {"https://example.com:99999", nullptr},
      {"https://example.com:8a", nullptr},
      {"https://a\xC2\xA0"
       "b.com",
       nullptr},
      {"https://256.1.1.1", nullptr},
  };
  for (const auto& c : cases) {
    auto r = key_service_origin(c.address);
    // The null check has to come first, since building a std::string from nullptr is undefined.
    if (!c.origin) {
      EXPECT_EQ((r ? std::string("<accepted>") : r.error()), "Invalid service address")
          << c.address;
    } else if (std::string(c.origin) == "https") {
      // The placeholder shows up in the failure message if the address was accepted, when there is
      // no error to read.
      EXPECT_EQ((r ? std::string("<accepted>") : r.error()),
                "The key is sent only over https (plain http — only to this PC)")
          << c.address;
    } else {
      EXPECT_EQ(r.value_or("<refused>"), c.origin) << c.address;
    }
  }
  set_english(false);
  EXPECT_EQ(key_service_origin("ftp://x").error(), "Неверный адрес сервиса");
  EXPECT_EQ(key_service_origin("http://10.0.0.1").error(),
            "Ключ отправляется только по https (обычный http — только на этот ПК)");
}

TEST(Binding, StoredFormAndParse) {
  EXPECT_EQ(bound_form("https://api.example.com", "sk-\"1\"\n"),
            R"(vantle-bound-v1:{"origin":"https://api.example.com","secret":"sk-\"1\"\n"})");
  // Parsing is looser than writing: a space after the prefix, another key order, an unknown key
  // and trailing space are all accepted.
  auto b = parse_bound_secret(R"(vantle-bound-v1: {"secret":"k","x":1,"origin":"o"} )");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->origin, "o");
  EXPECT_EQ(b->secret, "k");
  // Refused are a missing, empty, non-string or repeated secret, text after the object, and a
  // prefix in another letter case.
  for (const char* bad :
       {"vantle-bound-v1:", "vantle-bound-v1", R"(vantle-bound-v1:{"origin":"o","secret":""})",
        R"(vantle-bound-v1:{"origin":"o"})", R"(vantle-bound-v1:{"origin":"o","secret":1})",
        R"(vantle-bound-v1:{"origin":"o","secret":"a","secret":"b"})",
        R"(vantle-bound-v1:{"origin":"o","secret":"a"} x)",
        R"(VANTLE-bound-v1:{"origin":"o","secret":"a"})"})
    EXPECT_FALSE(parse_bound_secret(bad)) << bad;
}

TEST(Binding, RefusedForAnotherOrigin) {
  set_english(true);
  test::StoreCredentials creds;
  auto e = ai_key_entry(&creds, "c1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->service(), "Vantle AI (sfx)");
  auto origin = key_service_origin("https://api.example.com/v1");
  ASSERT_TRUE(bind_secret(*e, *origin, "sk-1"));
  EXPECT_EQ(*creds.get("Vantle AI (sfx)", "c1"),
            R"(vantle-bound-v1:{"origin":"https://api.example.com","secret":"sk-1"})");
  // Only the origin is compared, so a key bound through /v1 can be read for /v2.
  EXPECT_EQ(*read_key_for_address(*e, "https://api.example.com/v2", "ai:c1"),
            std::optional<std::string>("sk-1"));
  // The port belongs to the origin: 8443 differs from the implied 443, so the same host is
  // refused.
  auto other = read_key_for_address(*e, "https://api.example.com:8443/v1", "ai:c1");
  ASSERT_FALSE(other);
  EXPECT_EQ(
      other.error(),
      "The saved credentials are not bound to https://api.example.com:8443. Enter them again");
  // A hand-edited address over plain http never gets the key.
  EXPECT_EQ(read_key_for_address(*e, "http://api.example.com/v1", "ai:c1").error(),
            "The key is sent only over https (plain http — only to this PC)");
  set_english(false);
  EXPECT_EQ(unbind_secret("sk-bare", "https://x.test").error(),
            "Сохранённые учётные данные не привязаны к https://x.test. Введи их заново");
  set_english(true);
  // The result has two levels: the outer one says that the read worked, the empty inner one that
  // nothing is stored under c2.
  auto none = read_key_for_address(*ai_key_entry(&creds, "c2"), "https://api.example.com", "ai:c2");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // This call hands back the stored text as it is, still in bound form, with no origin check. An
  // empty account name or an empty stored value reads as no key.
  EXPECT_EQ(read_ai_key_entry(&creds, "c1"), creds.get("Vantle AI (sfx)", "c1"));
  EXPECT_EQ(read_ai_key_entry(&creds, ""), std::nullopt);
  creds.write("Vantle AI (sfx)", "c3", "");
  EXPECT_EQ(read_ai_key_entry(&creds, "c3"), std::nullopt);
  EXPECT_EQ(open_credential_entry(&creds, "Vantle Mail", "m1")->service(), "Vantle Mail (sfx)");
}

TEST(Binding, BareValuesNeedKeyOrigins) {
  set_english(true);
  const std::string origin = "https://api.example.com";
  write_origins(
      R"({"ai:c1": "https://API.example.com/v1/", "voice:groq": "https://other.example.com"})");
  EXPECT_EQ(unbind_secret("sk-bare", origin, "ai:c1").value_or("<refused>"), "sk-bare");
  // No record for ai:c2, and below a record for voice:groq that names a different origin: neither
  // vouches for the value.
  EXPECT_FALSE(unbind_secret("sk-bare", origin, "ai:c2"));
  EXPECT_FALSE(unbind_secret("sk-bare", origin, "voice:groq"));
  EXPECT_FALSE(unbind_secret("sk-bare", origin, std::nullopt));  // mailbox passwords never
  // A damaged bound value is refused without looking at the file.
  EXPECT_FALSE(unbind_secret(R"(vantle-bound-v1:{"origin":"https://api.example.com","secret":""})",
                             origin, "ai:c1"));
  // The prefix alone marks a value as bound, so a damaged one is not taken for a bare key,
  // although the file vouches for ai:c1.
  EXPECT_FALSE(unbind_secret("vantle-bound-v1:garbage", origin, "ai:c1"));
  // Bound to another origin: refused even when key-origins.json vouches for the name.
  EXPECT_FALSE(unbind_secret(bound_form("https://evil.test", "k"), origin, "ai:c1"));
  // An unusable file vouches for nothing. In the first text the right origin stands under another
  // name, which does not help ai:c1.
  for (const char* broken : {R"({"ai:c1": 5, "x": "https://api.example.com"})", "{}", "[]",
                             "not json", R"({"ai:c1": "https://api.example.com"} x)"}) {
    write_origins(broken);
    EXPECT_FALSE(unbind_secret("sk-bare", origin, "ai:c1")) << broken;
  }
  // The right host over plain http does not vouch for the https origin.
  write_origins(R"({"ai:c1": "http://api.example.com"})");
  EXPECT_FALSE(unbind_secret("sk-bare", origin, "ai:c1"));
}

}  // namespace
}  // namespace vantle::config
