/*
 * Checks how saved connections and the aliases of the user's ssh configuration become one list,
 * and how an entry of that list becomes a program to start. Parsing is tested on plain text; the
 * other tests use a fixture that points HOME at a temporary folder holding a small ssh config.
 * Hosts are saved to hosts.json in a separate profile folder, listed together with the aliases,
 * and passed to connect_host. Fake process and desktop objects record what would have been
 * started, so the exact arguments can be compared.
 */
#include "records/hosts.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "records_test_util.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::records;
using vantle::test::read_file;
using vantle::test::write_file;

namespace {

// The part of a host that parsing decides, small enough to write the expected list as a table.
struct Brief {
  std::string id, address, user;
  std::optional<std::uint16_t> port;
  // Lets two vectors of Brief be compared with a single EXPECT_EQ.
  bool operator==(const Brief&) const = default;
};
std::vector<Brief> brief(const std::vector<Host>& l) {
  std::vector<Brief> out;
  for (const Host& h : l) out.push_back({h.meta.id, h.address, h.user, h.port});
  return out;
}
std::ostream& operator<<(std::ostream& o, const Brief& b) {
  return o << b.id << "|" << b.address << "|" << b.user << "|"
           << (b.port ? std::to_string(*b.port) : "-");
}

}  // namespace

// One text covers the rules together. Keywords ignore case and accept "=", settings apply to each
// alias of their Host line, and patterns and negations give no host. Lines before the first Host,
// or under Match, change nobody.
TEST(SshConfig, HostsFromTheConfiguration) {
  const char* text =
      "User nobody\n"
      "Host a b\n"
      "  HostName 10.1.1.1\r\n"
      "\tUser root\n"
      "  Port 2200\n"
      "Host *\n"
      "  HostName ignored\n"
      "Host db web-* ?x !gate\n"
      "HOSTNAME=10.0.0.1\n"
      "Port 22\n"
      "Port x\n"
      "Match host db\n"
      "  User matched\n"
      "Host c\n"
      "hostname = 10.0.0.2\n"
      "  # Host commented\n"
      "Port +22\n"
      "Host d\n"
      "Port 65536\n"
      "Host x # note\n"
      "Host a\n"
      "Keyword\n";
  auto hosts = parse_ssh_config(text);
  // Some results need tracing. For db, "Port x" clears the 22 set just before it. For d, 65536
  // does not fit in 16 bits, so the port stays empty, and the address falls back to the alias.
  // "Host x # note" gives three hosts, since "#" after an alias starts no comment. The second
  // "Host a" makes a new entry with the same id instead of merging with the first.
  std::vector<Brief> want = {
      {"ssh:a", "10.1.1.1", "root", 2200},      {"ssh:b", "10.1.1.1", "root", 2200},
      {"ssh:db", "10.0.0.1", "", std::nullopt}, {"ssh:c", "10.0.0.2", "", 22},
      {"ssh:d", "d", "", std::nullopt},         {"ssh:x", "x", "", std::nullopt},
      {"ssh:#", "#", "", std::nullopt},         {"ssh:note", "note", "", std::nullopt},
      {"ssh:a", "a", "", std::nullopt},
  };
  EXPECT_EQ(brief(hosts), want);
  for (const Host& h : hosts) {
    EXPECT_EQ(h.kind, "ssh");
    EXPECT_EQ(h.source, "ssh-config");
    EXPECT_EQ(h.meta.updated, 0);
  }
}

// Gives each test its own home and profile, so the developer's real ssh configuration cannot
// change the counts.
class HostsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Error texts are compared literally and depend on the chosen language.
    set_english(true);
    const char* home = std::getenv("HOME");
    const char* up = std::getenv("USERPROFILE");
    old_home_ = home ? home : "";
    // Remembers that the variable existed, so that TearDown does not create an empty one where
    // there was none.
    had_userprofile_ = up != nullptr;
    // Copied into a string because the pointer from getenv may become invalid once the environment
    // is changed.
    if (up) old_userprofile_ = up;
    ::unsetenv("USERPROFILE");
    ::setenv("HOME", home_.path().c_str(), 1);
    std::filesystem::create_directories(home_ / ".ssh");
    // Three aliases that the later counts rely on: an ordinary one, one whose address contains
    // "%", and one that looks like a command-line option.
    write_file(home_ / ".ssh" / "config",
               "Host build-box\n  HostName 10.0.0.9\nHost evil\n  HostName %h.example\nHost "
               "-oProxyCommand=x\n");
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    if (had_userprofile_) ::setenv("USERPROFILE", old_userprofile_.c_str(), 1);
  }
  // The result is dereferenced unchecked, so the text must be a host that read_host accepts.
  Host host(const std::string& text) { return *read_host(json::parse(text)); }

  test::TempDir home_;
  test::TempDir profile;
  test::FakePlatform fp;
  std::string old_home_, old_userprofile_;
  bool had_userprofile_ = false;
};

TEST_F(HostsStore, SaveValidatesAndStores) {
  struct Bad {
    const char* address;
    const char* user;
    const char* error;
  } bad[] = {
      {"a b", "", "Address and user: only letters, digits and . _ - : @"},
      {"x;y", "", "Address and user: only letters, digits and . _ - : @"},
      {"$(x)", "", "Address and user: only letters, digits and . _ - : @"},
      {"", "", "Address and user: only letters, digits and . _ - : @"},
      {"-oProxyCommand=x", "", "Address and user: only letters, digits and . _ - : @"},
      {"srv", "-l", "Address and user: only letters, digits and . _ - : @"},
  };
  // The address and the user share one error text. An empty address is refused, while the empty
  // user in the other rows is not the cause: a later save without a user succeeds.
  for (const auto& b : bad) {
    Host h;
    h.address = b.address;
    h.user = b.user;
    h.kind = "ssh";
    auto r = save_host(profile.path(), h);
    ASSERT_FALSE(r) << b.address;
    EXPECT_EQ(r.error(), b.error);
  }
  // The kind is matched by exact case: "SSH" is not "ssh".
  auto kind = save_host(profile.path(), host(R"({"address":"srv","kind":"SSH"})"));
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error(), "Unknown connection type");

  // Brackets are accepted around an IPv6 address. This record stays first in the file, which is
  // why the next host is looked up at index 1 below.
  auto v6 = save_host(profile.path(), host(R"({"address":"[fe80::1]","kind":"smb"})"));
  ASSERT_TRUE(v6);

  // Surrounding spaces are trimmed, a blank name is replaced by the address, and the source sent
  // by the caller is overwritten with "manual".
  auto r =
      save_host(profile.path(),
                host(R"({"address":"  10.0.0.5 ","kind":"ssh","source":"ssh-config","name":" "})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "10.0.0.5");
  EXPECT_EQ(r->name, "10.0.0.5");
  EXPECT_EQ(r->source, "manual");
  EXPECT_EQ(r->meta.id[0], 'h');
  EXPECT_EQ(r->meta.hash, host_hash(*r));

  // Saving again with the id updates in place; an unchanged content keeps the clock.
  Host again = *r;
  auto same = save_host(profile.path(), again);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->meta.updated, r->meta.updated);
  again.name = "box";
  auto renamed = save_host(profile.path(), again);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->meta.id, r->meta.id);
  // Strictly greater, even when both saves fall within the same millisecond.
  EXPECT_GT(renamed->meta.updated, r->meta.updated);
  auto stored = *load_hosts_file_locked(profile / "hosts.json");
  // Two records after four successful saves: those that carried an id replaced the record instead
  // of adding one.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].name, "box");
}

TEST_F(HostsStore, ListingPutsSshHostsFirstAndDeleteMakesTombstones) {
  auto saved = save_host(profile.path(),
                         host(R"({"name":"build-box","address":"srv","kind":"rdp","port":3390})"));
  ASSERT_TRUE(saved);
  // Three aliases plus the saved host. Sharing the name "build-box" with an alias does not merge
  // the two, because their ids differ.
  auto l = list_hosts(profile.path());
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].meta.id, "ssh:build-box");
  EXPECT_EQ(l[3].meta.id, saved->meta.id);

  // The counter keeps running, so the test compares differences and not absolute values.
  int hooks = test::save_hook_calls();
  ASSERT_TRUE(delete_host(profile.path(), "ssh:build-box"));  // matches nothing, still rewrites
  EXPECT_EQ(test::save_hook_calls(), hooks + 1);
  ASSERT_TRUE(delete_host(profile.path(), saved->meta.id));
  auto stored = *load_hosts_file_locked(profile / "hosts.json");
  // The deleted host stays in the file as an emptied record with a later clock, while the listing
  // below leaves it out.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].meta.deleted);
  EXPECT_EQ(stored[0].address, "");
  EXPECT_FALSE(stored[0].port);
  EXPECT_GT(stored[0].meta.updated, saved->meta.updated);
  EXPECT_EQ(list_hosts(profile.path()).size(), 3u);

  // A broken hosts.json: listing shows only SSH hosts, writers answer the error and leave it.
  write_file(profile / "hosts.json", R"([{"port":70000}])");
  EXPECT_EQ(list_hosts(profile.path()).size(), 3u);
  auto r = delete_host(profile.path(), "x");
  ASSERT_FALSE(r);
  // Column 14 is the last digit of 70000: the number fills columns 10 to 14 of the line.
  EXPECT_EQ(
      r.error(),
      "Error in hosts.json: invalid value: integer `70000`, expected u16 at line 1 column 14");
  EXPECT_EQ(read_file(profile / "hosts.json"), R"([{"port":70000}])");
}

TEST_F(HostsStore, ConnectBuildsTheArgvForEachKind) {
  auto ssh_host = *save_host(profile.path(),
                             host(R"({"address":"srv","user":"admin","kind":"ssh","port":2222})"));
  auto bare = *save_host(profile.path(), host(R"({"address":"srv2","kind":"ssh","port":2222})"));
  auto rdp_host = *save_host(profile.path(), host(R"({"address":"srv","kind":"rdp","port":3390})"));
  // With both terminals installed, gnome-terminal is chosen over xterm, as the expected commands
  // show.
  fp.processes.install("xterm", "/usr/bin/xterm");
  fp.processes.install("gnome-terminal", "/usr/bin/gnome-terminal");
  fp.processes.install("xfreerdp", "/usr/bin/xfreerdp");
  // Taken after the three saves, because connect_host searches the list it is given and would not
  // find a host saved later.
  auto hosts = list_hosts(profile.path());
  auto connect = [&](const std::string& id, const std::string& how) {
    return connect_host(hosts, id, how, fp.processes, fp.desktop);
  };

  ASSERT_TRUE(connect(ssh_host.meta.id, "ssh"));
  ASSERT_TRUE(connect("ssh:build-box", "ssh"));
  ASSERT_TRUE(connect(ssh_host.meta.id, "rdp"));  // the port of an ssh host is not passed
  ASSERT_TRUE(connect(bare.meta.id, "rdp"));
  ASSERT_TRUE(connect(rdp_host.meta.id, "rdp"));
  using V = std::vector<std::string>;
  EXPECT_EQ(fp.processes.spawned(),
            (std::vector<V>{
                {"/usr/bin/gnome-terminal", "--", "ssh", "-p", "2222", "--", "admin@srv"},
                {"/usr/bin/gnome-terminal", "--", "ssh", "--", "build-box"},
                {"/usr/bin/xfreerdp", "/v:srv"},
                {"/usr/bin/xfreerdp", "/v:srv2"},
                {"/usr/bin/xfreerdp", "/v:srv:3390"},
            }));
  // A share is opened through the desktop as an address, so it adds nothing to the spawned list.
  ASSERT_TRUE(connect(ssh_host.meta.id, "smb"));
  EXPECT_EQ(fp.desktop.opened(), (std::vector<std::string>{"smb://srv/c$"}));

  auto r = connect(ssh_host.meta.id, "telnet");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unknown connection: telnet");
  r = connect("nope", "ssh");
  EXPECT_EQ(r.error(), "Host not found");
  // HostName with "%" fails every kind; an alias that looks like an option never reaches ssh.
  for (const char* how : {"ssh", "rdp", "smb"})
    EXPECT_EQ(connect("ssh:evil", how).error(), "The address contains invalid characters");
  EXPECT_EQ(connect("ssh:-oProxyCommand=x", "ssh").error(),
            "The address contains invalid characters");
  // Still the five commands from above: neither the share nor the refused calls started a process.
  EXPECT_EQ(fp.processes.spawned().size(), 5u);
}

TEST_F(HostsStore, ConnectRefusesOptionLikeTextsFromSyncedRecords) {
  // Records arriving by sync skip save_host's checks.
  write_file(
      profile / "hosts.json",
      R"([{"id":"h1","name":"n","address":"-oProxyCommand=touch","kind":"ssh","source":"manual"},
                 {"id":"h2","name":"n","address":"srv","user":"-F/tmp/x","kind":"ssh","source":"manual"},
                 {"id":"h3","name":"-x","address":"srv","kind":"ssh","source":"ssh-config"}])");
  // A terminal is available, so the refusals below come from the texts themselves and not from a
  // missing program.
  fp.processes.install("xterm", "/usr/bin/xterm");
  auto hosts = list_hosts(profile.path());
  for (const char* id : {"h1", "h2"})
    EXPECT_EQ(connect_host(hosts, id, "ssh", fp.processes, fp.desktop).error(),
              "The address contains invalid characters");
  // For a host with source "ssh-config" the name is what ssh would receive. It is therefore
  // checked even though the address "srv" is fine, and it has its own error text.
  EXPECT_EQ(connect_host(hosts, "h3", "ssh", fp.processes, fp.desktop).error(),
            "The ssh config host name contains invalid characters");
  EXPECT_TRUE(fp.processes.spawned().empty());
}

TEST_F(HostsStore, MissingProgramsAnswerAClearText) {
  auto h = *save_host(profile.path(), host(R"({"address":"srv","kind":"ssh"})"));
  auto hosts = list_hosts(profile.path());
  // No program has been installed in the fake yet, so the search for a terminal finds nothing.
  auto r = connect_host(hosts, h.meta.id, "ssh", fp.processes, fp.desktop);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No terminal program was found"), std::string::npos);
  r = connect_host(hosts, h.meta.id, "rdp", fp.processes, fp.desktop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The remote desktop client xfreerdp is not installed");
  fp.processes.install("x-terminal-emulator", "/usr/bin/x-terminal-emulator");
  ASSERT_TRUE(connect_host(hosts, h.meta.id, "ssh", fp.processes, fp.desktop));
  // This terminal takes the command after "-e", where gnome-terminal takes it after "--"; the "--"
  // that follows ssh is still there.
  EXPECT_EQ(fp.processes.spawned().back(),
            (std::vector<std::string>{"/usr/bin/x-terminal-emulator", "-e", "ssh", "--", "srv"}));
}
