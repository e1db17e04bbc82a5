// Mail benchmarks, each beside its floor measured in the same run:
//  1. unread headers of an INBOX with 1,000 unread messages on loopback dovecot
//     (time and bytes read), beside Python's imaplib sending the same commands;
//  2. message-to-text of a 1 MB HTML message, beside gumbo parsing the same HTML;
//  3. one poll pass of the mail module over 3 mailboxes of 1,000 unread each
//     (fetch, cache, marks, events), beside imaplib fetching the 3 in turn.
#include <fmt/format.h>
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/credentials.h"
#include "harness.h"
#include "host/dispatcher.h"
#include "mail/accounts.h"
#include "mail/body_text.h"
#include "mail/cache.h"
#include "mail/context.h"
#include "mail/poller.h"
#include "mail/unread.h"
#include "platform/platform.h"
#include "util/atomic_write.h"

using namespace vantle::mail;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
  double median, min, max;
};

// Takes the samples by value, so sorting leaves the caller's list in run order. The median is the
// element at size / 2: with 15 samples that is index 7, the exact middle, and with 10 it is index
// 5, the upper of the two middle values. The list must not be empty, since front() and back() are
// read without a check.
Stats stats_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// Both sets are in milliseconds. The ratio divides our median by the floor's, so 12 ms beside 10
// ms prints 1.20, and a value below 1 means ours was faster.
void print(const char* what, const Stats& ours, const Stats& floor, const char* floor_name) {
  fmt::print(
      "{}\n  ours : median {:.2f} ms (min {:.2f}, max {:.2f})\n  floor: median {:.2f} ms (min "
      "{:.2f}, max {:.2f})"
      " — {}\n  ratio: {:.2f}\n",
      what, ours.median, ours.min, ours.max, floor.median, floor.min, floor.max, floor_name,
      ours.median / floor.median);
}

// The sender cycles with i % 4 through a Base64 UTF-8 name, a plain name, a quoted-printable
// ISO-8859-1 name and a bare address, so header decoding meets each form. Message 5 comes from
// Build Bot, with 5 in its subject, Message-ID and body. i must not be negative, as it indexes the
// array.
std::string message(int i) {
  static const char* senders[] = {
      "=?UTF-8?B?0JDQvdC90LA=?= <anna@example.ru>", "Build Bot <ci@example.com>",
      "=?ISO-8859-1?Q?Andr=E9?= <andre@example.fr>", "news@shop.example"};
  return fmt::format(
      "From: {}\r\nTo: tester@example.com\r\nSubject: =?UTF-8?Q?Message_{}_=E2=80=94_status?=\r\n"
      "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\nMessage-ID: <m{}@example.com>\r\nContent-Type: "
      "text/plain\r\n\r\n"
      "Body of message {}.\r\n",
      senders[i % 4], i, i, i);
}

std::string big_html() {
  std::string h =
      "<html><head><style>.pre{display:none}</style></head><body><div "
      "class=\"pre\">preheader</div>";
  int n = 0;
  // The size is tested before each section is added, so the result ends a little above 1,000,000
  // bytes. The section number is one argument used several times as {0}, so n++ runs once per
  // section.
  while (h.size() < 1000000) {
    h += fmt::format(
        "<table width=\"100%\"><tr><td><h2>Section {0}</h2><p>Paragraph {0} with <b>bold</b>, "
        "<i>italic</i> and a "
        "<a href=\"https://www.example.com/item/{0}?utm=x\">link to item {0}</a>. &nbsp;Prices "
        "&amp; terms apply.</p>"
        "<ul><li>First point</li><li>Second point with <a "
        "href=\"https://example.org/{0}\">example.org</a></li></ul>"
        "<table><tr><td>Price</td><td>{0} EUR</td></tr></table></td></tr></table><!-- c{0} -->\n",
        n++);
  }
  return h + "</body></html>";
}

// What the mail module needs of the program: a folder, a credential store, settings.
class BenchCredentials : public vantle::platform::Credentials {
 public:
  // An absent entry is a success holding an empty optional, not an error, so callers can tell
  // "nothing stored" from a failure.
  vantle::Result<std::optional<std::string>> read(const std::string& s,
                                                  const std::string& a) override {
    // The newline keeps the two halves of the key apart: without it "ab" + "c" and "a" + "bc"
    // would share an entry. write and remove must build the key the same way.
    auto it = store_.find(s + "\n" + a);
    if (it == store_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  vantle::Status write(const std::string& s, const std::string& a, const std::string& v) override {
    store_[s + "\n" + a] = v;
    return {};
  }
  vantle::Status remove(const std::string& s, const std::string& a) override {
    store_.erase(s + "\n" + a);
    return {};
  }

 private:
  std::map<std::string, std::string> store_;
};

class BenchHost : public vantle::host::Host {
 public:
  explicit BenchHost(const std::filesystem::path& dir) {
    paths_.data_dir = paths_.profile_dir = dir;
    // The platform gets a pointer to a member of this same object, so the host must stay alive and
    // in place while the platform is in use.
    platform_.credentials = &creds_;
    cfg_ = vantle::config::default_config();
    cfg_.mailPush = false;
  }
  const vantle::host::Paths& paths() const override { return paths_; }
  vantle::platform::Platform& platform() override { return platform_; }
  vantle::config::Config config() const override { return cfg_; }
  // Records the event's name and drops its payload, so an emit during a timed pass costs little
  // more than a vector append.
  void emit(const std::string& event, const vantle::ordered_json&) override {
    events.push_back(event);
  }
  vantle::host::Dispatcher& dispatcher() override { return dispatcher_; }
  std::uint64_t bar_window() const override { return 0; }
  std::optional<vantle::platform::WindowRef> paste_target() const override { return std::nullopt; }
  void set_paste_target(std::optional<vantle::platform::WindowRef>) override {}
  std::vector<std::string> events;

 private:
  vantle::host::Paths paths_;
  vantle::platform::Platform platform_;
  BenchCredentials creds_;
  vantle::config::Config cfg_;
  vantle::host::Dispatcher dispatcher_;
};

// Sets up one server with three users, stores their passwords and writes mail.json before the
// first pass, then times poll_pass and the floor in turn. Returns 0 on success and 1 as soon as a
// step fails, which main passes on as the exit code.
int poll_pass_bench(const test::TestCa& ca) {
  constexpr int kRuns = 15;
  const std::vector<test::MailUser> users = {
      {"box1", "secret"}, {"box2", "secret"}, {"box3", "secret"}};
  test::Dovecot dovecot(ca, users);
  for (const auto& u : users)
    for (int i = 0; i < 1000; ++i) dovecot.add_message(message(i), false, u.name);
  test::ScratchDir dir;
  BenchHost host(dir.path());
  auto ctx = std::make_shared<MailContext>(host);
  std::string file = "[";
  for (const auto& u : users) {
    const std::string id = "m" + u.name;
    // The JSON array is built by hand. The text starts as "[", one character, so the size test
    // leaves out the comma before the first account and puts one before each later one. Doubled
    // braces are fmt's escape for literal ones.
    file += fmt::format(
        R"({}{{"id":"{}","label":"{}","email":"{}@example.com","host":"127.0.0.1","port":{},)"
        R"("username":"{}","webUrl":"","color":""}})",
        file.size() > 1 ? "," : "", id, u.name, u.name, dovecot.port(), u.name);
    auto entry = mail_credential_entry(host.platform().credentials, id);
    if (!entry ||
        !vantle::config::bind_secret(
            *entry, fmt::format("imaps://127.0.0.1:{} ({})", dovecot.port(), u.name), u.password)) {
      fmt::print(stderr, "cannot store the password\n");
      return 1;
    }
  }
  file += "]";
  if (!vantle::atomic_write(dir.path() / "mail.json", file)) return 1;

  // Ours and the floor take turns, so a busy moment of the machine hits both alike.
  auto floor_run = [&]() -> std::optional<double> {
    // The last argument asks for a single run per call, so that each floor sample can sit beside
    // one of our passes.
    std::string cmd = fmt::format("python3 '{}' 127.0.0.1 {} box1,box2,box3 secret '{}' 1",
                                  MAIL_BENCH_IMAPLIB, dovecot.port(), ca.ca.string());
    std::optional<double> out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      double s;
      unsigned long long b;
      // The time is the one the script prints, in seconds, so starting the process is not timed
      // here: 0.012 becomes 12 ms. Output that doesn't parse leaves the optional empty, and the
      // caller stops.
      if (fscanf(p, "%lf %llu", &s, &b) == 2) out = s * 1000;
      pclose(p);
    }
    return out;
  };
  std::vector<double> ours, floor;
  for (int r = 0; r < kRuns + 1; ++r) {
    auto t0 = Clock::now();
    poll_pass(*ctx);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    {
      // The cache is checked under its mutex and after the clock has stopped, so the check adds
      // nothing to the sample. Each mailbox must count 1000 unseen but hold only 20 items.
      std::lock_guard lk(ctx->unread_cache.mu);
      for (const auto& [id, e] : ctx->unread_cache.value)
        if (e.error || e.unseen != 1000 || e.items.size() != 20) {
          fmt::print(stderr, "poll pass failed for {}: {}\n", id, e.error.value_or("wrong counts"));
          return 1;
        }
      // The loop above passes trivially on an empty cache, so the number of entries is checked as
      // well.
      if (ctx->unread_cache.value.size() != 3) return 1;
    }
    auto f = floor_run();
    if (!f) {
      fmt::print(stderr, "the imaplib floor did not run\n");
      return 1;
    }
    if (r == 0) continue;  // both warm up once
    ours.push_back(ms);
    floor.push_back(*f);
  }
  print(
      "One poll pass, 3 mailboxes of 1,000 unread each (password, fetch, cache, marks, "
      "mail-changed)",
      stats_of(ours), stats_of(floor),
      "Python imaplib, the same commands for the 3 mailboxes in turn");
  return 0;
}

}  // namespace

int main() {
  constexpr int kRuns = 15;
  // 1. Unread headers.
  test::TestCa ca;
  // The CA is trusted before the first connection; the same CA serves both dovecot instances and
  // is handed to the Python script.
  ca.trust();
  test::Dovecot dovecot(ca);
  for (int i = 0; i < 1000; ++i) dovecot.add_message(message(i));
  ImapAccount account{"m1", "127.0.0.1", dovecot.port(), "tester", "tester@example.com"};

  std::vector<double> ours;
  std::uint64_t bytes = 0;
  for (int r = 0; r < kRuns + 1; ++r) {
    // Fresh counters for each run, so the byte count printed is that of the last session and not a
    // sum over all 16.
    SessionStats st;
    SessionOptions o;
    o.stats = &st;
    auto t0 = Clock::now();
    auto result = fetch_unread(account, "secret", o);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!result || result->unseen != 1000 || result->items.size() != 20) {
      fmt::print(stderr, "fetch_unread failed: {}\n", result ? "wrong counts" : result.error());
      return 1;
    }
    if (r == 0) continue;  // the first run warms dovecot's index
    ours.push_back(ms);
    bytes = st.bytes_read;
  }

  std::vector<double> floor;
  std::uint64_t floor_bytes = 0;
  std::string cmd = fmt::format("python3 '{}' 127.0.0.1 {} tester secret '{}' {}",
                                MAIL_BENCH_IMAPLIB, dovecot.port(), ca.ca.string(), kRuns);
  // Here one Python process makes all the runs and prints a line for each, after ours have
  // finished. Every line adds a time, while the byte count keeps the last line's value.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    double s;
    unsigned long long b;
    while (fscanf(p, "%lf %llu", &s, &b) == 2) floor.push_back(s * 1000), floor_bytes = b;
    pclose(p);
  }
  // Also protects stats_of, which needs at least one sample.
  if (floor.empty()) {
    fmt::print(stderr, "the imaplib floor did not run\n");
    return 1;
  }
  print(
      "Unread headers, INBOX with 1,000 unread (login, EXAMINE, UID SEARCH UNSEEN, FETCH 20 "
      "envelopes, LOGOUT)",
      stats_of(ours), stats_of(floor), "Python imaplib, same commands, same server");
  fmt::print("  bytes read: ours {} B, imaplib {} B\n", bytes, floor_bytes);

  // 2. Message to text.
  std::string html = big_html();
  std::string raw =
      "From: news@example.com\r\nSubject: big\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
      html;
  std::vector<double> conv, parse;
  std::size_t chars = 0;
  for (int r = 0; r < 10; ++r) {
    // Conversion and parse alternate on the same HTML, and all 10 rounds count, with no warm-up
    // dropped. Our side also handles the message headers, which gumbo never sees.
    auto t0 = Clock::now();
    MailMessage m = message_body_text(1, raw, 0);
    conv.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    chars = m.text.size();
    t0 = Clock::now();
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    parse.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // The formatted string is a temporary that lives until the whole call ends, so the pointer from
  // c_str() stays valid inside print.
  print(fmt::format("Message to text, {:.2f} MB HTML message ({} bytes of text out)",
                    raw.size() / 1e6, chars)
            .c_str(),
        stats_of(conv), stats_of(parse), "gumbo parse + free of the same HTML");

  // 3. One poll pass.
  return poll_pass_bench(ca);
}
