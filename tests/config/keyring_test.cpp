// The libsecret backend against a real gnome-keyring in a private D-Bus
// session, used through the config layer: binding, the secret index and its
// reconciliation, and a bus that never answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "config/credentials.h"
#include "config/secrets.h"
#include "platform/linux/credentials_libsecret.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::config {
namespace {

namespace fs = std::filesystem;

std::string run_line(FILE* f) {
  char buf[1024];
  if (!std::fgets(buf, sizeof buf, f)) return {};
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A private session bus with an unlocked gnome-keyring, for this process only.
class Keyring : public ::testing::Environment {
 public:
  void SetUp() override {
    // The children of SilentBusCannotHangACall and NoSecretServiceIsNamedPlainly bring their own
    // bus.
    if (std::getenv("VANTLE_SILENT_BUS_CHILD") || std::getenv("VANTLE_NO_SERVICE_CHILD")) return;
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("DISPLAY");
    unsetenv("VANTLE_DATA_DIR");
    FILE* bus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_TRUE(bus);
    address = run_line(bus);
    bus_pid = std::atoi(run_line(bus).c_str());
    pclose(bus);
    ASSERT_FALSE(address.empty());
    ASSERT_GT(bus_pid, 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    FILE* kr = popen("printf pw | gnome-keyring-daemon --unlock --components=secrets", "r");
    ASSERT_TRUE(kr);
    while (!run_line(kr).empty()) {
    }
    pclose(kr);
  }
  void TearDown() override {
    if (bus_pid > 0) ::kill(bus_pid, SIGTERM);  // the keyring daemon leaves with its bus
  }
  test::TempDir home;
  std::string address;
  pid_t bus_pid = 0;
};
[[maybe_unused]] Keyring* g_keyring =
    static_cast<Keyring*>(::testing::AddGlobalTestEnvironment(new Keyring));

std::string secret_tool_lookup(const std::string& service, const std::string& account) {
  std::string cmd = "secret-tool lookup service '" + service + "' account '" + account + "'";
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

TEST(Keyring, StoreReadReplaceDeleteAndRefuseForeignOrigin) {
  set_english(true);
  shell::LibsecretCredentials creds;
  auto entry = ai_key_entry(&creds, "c1");
  ASSERT_TRUE(entry);
  auto none = entry->read();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  auto origin = key_service_origin("https://api.example.com/v1");
  ASSERT_TRUE(bind_secret(*entry, *origin, "sk-first"));
  EXPECT_EQ(secret_tool_lookup("Vantle AI", "c1"),
            bound_form("https://api.example.com", "sk-first"));
  EXPECT_EQ(*read_key_for_address(*entry, "https://api.example.com/v1", "ai:c1"),
            std::optional<std::string>("sk-first"));

  ASSERT_TRUE(bind_secret(*entry, *origin, "sk-second"));
  EXPECT_EQ(*read_key_for_address(*entry, "https://api.example.com", "ai:c1"),
            std::optional<std::string>("sk-second"));

  auto foreign = read_key_for_address(*entry, "https://evil.example.net/v1", "ai:c1");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(),
            "The saved credentials are not bound to https://evil.example.net. Enter them again");

  // Other accounts and services are separate items.
  auto other = open_credential_entry(&creds, kVoiceService, "c1");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other->read());

  ASSERT_TRUE(entry->remove());
  EXPECT_FALSE(*entry->read());
  EXPECT_TRUE(entry->remove());  // already gone counts as removed
  EXPECT_EQ(secret_tool_lookup("Vantle AI", "c1"), "");
}

TEST(Keyring, TextsSurviveAsStored) {
  shell::LibsecretCredentials creds;
  auto e = open_credential_entry(&creds, kMailService, "m1");
  const std::string pw = "пароль \"with\" quotes\\ and\ttabs";
  ASSERT_TRUE(bind_secret(*e, "imaps://mail.test:993 (me)", pw));
  auto back = e->read();
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(*unbind_secret(**back, "imaps://mail.test:993 (me)"), pw);
  ASSERT_TRUE(e->write(""));
  EXPECT_EQ(*e->read(), std::optional<std::string>(""));
}

TEST(Keyring, IndexReconciledAfterEntryRemovedBehindOurBack) {
  test::TempDir profile;
  shell::LibsecretCredentials creds;
  auto groq = open_credential_entry(&creds, kVoiceService, "groq");
  auto ai = ai_key_entry(&creds, "c9");
  ASSERT_TRUE(bind_secret(*groq, "https://api.groq.com", "gsk"));
  ASSERT_TRUE(bind_secret(*ai, "https://api.test", "sk"));
  put_secret_entry(profile.path(), "ai", "c9");

  // The index loses its record and the AI item vanishes outside the program.
  test::write_file(profile / "secrets.json", "[]");
  std::system("secret-tool clear service 'Vantle AI' account c9");
  reconcile_secrets(profile.path(), &creds, {{}, {"c9"}});

  std::lock_guard lk(records::record_store_lock());
  auto list = load_secrets(profile / "secrets.json");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].meta.id, "voice:groq");
  EXPECT_EQ(test::read_file(profile / "secrets.json").find("gsk"), std::string::npos);
}

// The start-up asks for the sync session early; the answer it then reads is
// the store's, taken once, and never one that a write has made stale.
TEST(Keyring, PrefetchedReadIsTheStoresAnswerTakenOnce) {
  const std::string service = "Vantle Sync", account = "session-prefetch";
  shell::LibsecretCredentials creds;
  ASSERT_TRUE(creds.write(service, account, "first"));

  creds.prefetch(service, account);
  auto early = creds.read(service, account);
  ASSERT_TRUE(early) << early.error();
  EXPECT_EQ(*early, std::optional<std::string>("first"));

  // Changed by another writer: a later read asks the store again.
  ASSERT_TRUE(shell::LibsecretCredentials().write(service, account, "second"));
  EXPECT_EQ(*creds.read(service, account), std::optional<std::string>("second"));

  // A write or a removal before the read drops the early answer.
  creds.prefetch(service, account);
  ASSERT_TRUE(creds.write(service, account, "third"));
  EXPECT_EQ(*creds.read(service, account), std::optional<std::string>("third"));
  creds.prefetch(service, account);
  ASSERT_TRUE(creds.remove(service, account));
  EXPECT_EQ(*creds.read(service, account), std::nullopt);

  // An early answer for one item is not given for another.
  ASSERT_TRUE(creds.write(service, "other", "theirs"));
  creds.prefetch(service, account);
  EXPECT_EQ(*creds.read(service, "other"), std::optional<std::string>("theirs"));
  EXPECT_EQ(*creds.read(service, account), std::nullopt);
}

// A bus that accepts connections and never answers stands for a keyring that
// never replies: every call returns within its timeout. The calls run in a
// fresh process (this binary again), so libsecret connects to that bus.
TEST(Keyring, SilentBusCannotHangACall) {
  test::TempDir d;
  std::string path = (d / "silent.sock").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  // Each child in a process of its own: a call given up on leaves libsecret's
  // connection cancelled for the rest of that process.
  for (const char* child : {"Keyring.SilentBusChild", "Keyring.SilentBusPrefetchChild"}) {
    SCOPED_TRACE(child);
    std::string cmd = "VANTLE_SILENT_BUS_CHILD=1 DBUS_SESSION_BUS_ADDRESS=unix:path=" + path +
                      " /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=" + child +
                      " >/dev/null 2>&1";
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_EQ(rc, 0);
    EXPECT_LT(ms, 5000);
  }
  ::close(fd);
}

TEST(Keyring, SilentBusChild) {
  if (!std::getenv("VANTLE_SILENT_BUS_CHILD"))
    GTEST_SKIP() << "runs only as the child of SilentBusCannotHangACall";
  shell::LibsecretCredentials creds(std::chrono::milliseconds(400));
  auto t0 = std::chrono::steady_clock::now();
  auto r = creds.read("Vantle AI", "x");
  auto w = creds.write("Vantle AI", "x", "v");
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  ASSERT_FALSE(r);
  ASSERT_FALSE(w);
  EXPECT_EQ(r.error().rfind(
                "Platform secure storage failure: no answer from the keyring within 400 ms", 0),
            0u)
      << r.error();
  // The first call is still outstanding: the second does not wait again.
  EXPECT_EQ(w.error(), r.error());
  EXPECT_LT(ms, 1000);
}

TEST(Keyring, SilentBusPrefetchChild) {
  if (!std::getenv("VANTLE_SILENT_BUS_CHILD"))
    GTEST_SKIP() << "runs only as the child of SilentBusCannotHangACall";
  // Asked for early, the read still gives up within the bound, with the same text.
  shell::LibsecretCredentials creds(std::chrono::milliseconds(400));
  auto t0 = std::chrono::steady_clock::now();
  creds.prefetch("Vantle AI", "x");
  auto r = creds.read("Vantle AI", "x");
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(
                "Platform secure storage failure: no answer from the keyring within 400 ms", 0),
            0u)
      << r.error();
  EXPECT_LT(ms, 1000);
}

// A bus on which no Secret Service runs and none can be started: every call
// answers at once with a text that says so.
TEST(Keyring, NoSecretServiceIsNamedPlainly) {
  test::TempDir d;
  std::ofstream(d / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
         "eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
  FILE* bus = popen(("dbus-daemon --config-file=" + (d / "bus.conf").string() +
                     " --fork --print-address=1 --print-pid=1")
                        .c_str(),
                    "r");
  ASSERT_TRUE(bus);
  std::string address = run_line(bus);
  pid_t pid = std::atoi(run_line(bus).c_str());
  pclose(bus);
  ASSERT_FALSE(address.empty());
  std::string cmd = "VANTLE_NO_SERVICE_CHILD=1 DBUS_SESSION_BUS_ADDRESS='" + address + "' /proc/" +
                    std::to_string(::getpid()) +
                    "/exe --gtest_filter=Keyring.NoSecretServiceChild >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  ::kill(pid, SIGTERM);
  EXPECT_EQ(rc, 0);
}

TEST(Keyring, NoSecretServiceChild) {
  if (!std::getenv("VANTLE_NO_SERVICE_CHILD"))
    GTEST_SKIP() << "runs only as the child of NoSecretServiceIsNamedPlainly";
  shell::LibsecretCredentials creds(std::chrono::seconds(10));
  const std::string text =
      "Couldn't access platform secure storage: no Secret Service (such as GNOME Keyring or "
      "KWallet) is running on "
      "the session bus";
  auto t0 = std::chrono::steady_clock::now();
  auto r = creds.read("Vantle AI", "x");
  auto w = creds.write("Vantle AI", "x", "v");
  auto d = creds.remove("Vantle AI", "x");
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  ASSERT_FALSE(r);
  ASSERT_FALSE(w);
  ASSERT_FALSE(d);
  EXPECT_EQ(r.error(), text);
  EXPECT_EQ(w.error(), text);
  EXPECT_EQ(d.error(), text);
  EXPECT_LT(ms, 5000);
}

}  // namespace
}  // namespace vantle::config
