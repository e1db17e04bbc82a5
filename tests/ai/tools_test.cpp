// The seven tools over real record files in a temp data folder, with the
// mail cache, message reader and project list given as fakes.
#include "ai/tools.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "records/hosts.h"
#include "records/mail_accounts.h"
#include "records/snippets.h"
#include "records/tasks.h"
#include "support/temp_dir.h"

using namespace vantle;
using namespace vantle::ai;

namespace {

// In milliseconds. Noon leaves room on both sides, so an hour earlier and two hours later still
// fall on the same local day.
constexpr std::int64_t kNow = 1'749'978'000'000;  // 2025-06-15 12:00 Moscow time
constexpr std::int64_t kHour = 3'600'000;

// Gives each test its own data folder, a clock that stands still and a list that collects proposed
// tasks. The callbacks for mail, hosts and projects stay unset until a test assigns them.
struct ToolsFixture {
  ToolsFixture() {
    // Answers show due times as local time, so the zone is fixed; tzset makes the C library take
    // up the new value.
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    // The SSH config is looked up under the home folder, so HOME points into the temp folder and
    // the real user's hosts stay out of the answers.
    setenv("HOME", dir.path().c_str(), 1);
    unsetenv("USERPROFILE");
    src.profile_dir = dir.path();
    src.tasks_file = dir / "tasks.json";
    src.snippets_file = dir / "snippets.json";
    src.now_ms = [] { return kNow; };
  }
  // Runs one tool and keeps the raw answer in last_text before parsing, because parsing loses
  // spacing and key order. An answer that is not valid JSON makes parse throw, so each call also
  // checks that.
  json run(const std::string& name, json args = json::object()) {
    std::string text = run_ai_tool(src, ToolCall{"id", name, std::move(args)}, proposals);
    last_text = text;
    return json::parse(text);
  }
  // Returns nothing because ASSERT_TRUE can only be used in a void function. Each call replaces
  // the whole list in the file.
  void tasks(const std::vector<records::Task>& list) {
    ASSERT_TRUE(records::save_tasks_file(src.tasks_file, list));
  }
  // The second account has no label on purpose: the unread list must then name the mailbox by its
  // email address.
  void accounts() {
    records::Account a;
    a.meta.id = "mA";
    a.label = "Work";
    a.email = "me@work.example";
    a.host = "imap.work.example";
    records::Account b;
    b.meta.id = "mB";
    b.email = "me@home.example";
    ASSERT_TRUE(records::save_accounts_file(dir / "mail.json", {a, b}));
  }
  test::TempDir dir;
  DataSources src;
  // Grows over all runs of one fixture, so a test can check what several calls added together.
  std::vector<std::string> proposals;
  std::string last_text;
};

// The done flag and the done time are separate, so a finished task without a time can be built
// too.
records::Task task(std::string text, std::optional<std::int64_t> due, bool done = false,
                   std::optional<std::int64_t> done_at = std::nullopt) {
  records::Task t;
  t.text = std::move(text);
  t.due = due;
  t.done = done;
  t.doneAt = done_at;
  t.created = 1;
  return t;
}

// Keeps the order of the answer, so comparing with an expected list checks the sorting as well as
// the filter.
std::vector<std::string> texts(const json& answer) {
  std::vector<std::string> out;
  for (const auto& t : answer["tasks"]) out.push_back(t["text"]);
  return out;
}

}  // namespace

// The order is part of the check, and the lookups by index further down rely on it.
TEST(AiTools, DefinitionsAreTheSevenInOrder) {
  auto defs = tool_definitions();
  std::vector<std::string> names;
  for (const auto& d : defs) {
    names.push_back(d.name);
    EXPECT_EQ(d.parameters["type"], "object");
    EXPECT_EQ(d.parameters["additionalProperties"], false);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"list_unread_mail", "read_mail", "list_tasks", "propose_task",
                                      "search_hosts", "search_snippets", "search_projects"}));
  // The schema asks for a filter, yet the tool still answers without one, as the empty arguments
  // in TaskFilters show.
  EXPECT_EQ(defs[2].parameters["required"], json::array({"filter"}));
  EXPECT_EQ(defs[1].parameters["required"], json::array({"mailboxId", "uid", "uidValidity"}));
}

TEST(AiTools, TaskFilters) {
  ToolsFixture f;
  // The two projects differ in case and in a closing blank. Asking for "Work" finds "work" but not
  // "Work ", so case is ignored while the blank in the stored name counts.
  auto work = task("work item", std::nullopt);
  work.project = "work";
  auto work_blank = task("work blank", std::nullopt);
  work_blank.project = "Work ";
  auto meeting = task("Standup", kNow + 2 * kHour);
  meeting.kind = "meeting";
  meeting.duration = 15;
  meeting.important = true;
  // Open tasks come by due time, then the undated ones in file order. "earlier today" was due at
  // 11:00, so it counts both as today's and as overdue. Done tasks go by finish time, newest
  // first: kNow - 5 precedes kNow - 10, and the one without a time is last.
  f.tasks({task("no due", std::nullopt), task("earlier today", kNow - kHour), meeting,
           task("yesterday", kNow - 24 * kHour), task("next week", kNow + 7 * 24 * kHour),
           task("old done", kNow - 48 * kHour, true, kNow - 10),
           task("new done", std::nullopt, true, kNow - 5), task("done no time", std::nullopt, true),
           work, work_blank});
  // The "week" row expects the same list as the row without a filter: every open task, with or
  // without a due time.
  struct Case {
    json args;
    std::vector<std::string> expected;
  } cases[] = {
      {{{"filter", "today"}}, {"earlier today", "Standup"}},
      {{{"filter", "overdue"}}, {"yesterday", "earlier today"}},
      {{{"filter", "upcoming"}}, {"Standup", "next week"}},
      {{{"filter", "done"}}, {"new done", "old done", "done no time"}},
      {{{"filter", "week"}},
       {"yesterday", "earlier today", "Standup", "next week", "no due", "work item", "work blank"}},
      {json::object(),
       {"yesterday", "earlier today", "Standup", "next week", "no due", "work item", "work blank"}},
      {{{"filter", "open"}, {"project", "Work"}}, {"work item"}},
      {{{"filter", "open"}, {"query", "  STAND "}}, {"Standup"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts(f.run("list_tasks", c.args)), c.expected) << c.args.dump();
  auto today = f.run("list_tasks", {{"filter", "today"}});
  EXPECT_EQ(today["total"], 2);
  // Standup is second because it is due at 14:00, after the 11:00 task. Unset values appear as
  // null instead of being left out.
  EXPECT_EQ(today["tasks"][1], json({{"text", "Standup"},
                                     {"project", nullptr},
                                     {"due", "2025-06-15 14:00"},
                                     {"important", true},
                                     {"meeting", true},
                                     {"durationMin", 15},
                                     {"done", false},
                                     {"doneAt", nullptr}}));
  // A quote, a colon and a blank in a row would appear after a key in spaced output; times such as
  // 14:00 do not match this.
  EXPECT_EQ(f.last_text.find("\": "), std::string::npos);  // compact
}

// A day whose midnight is skipped (clocks jump 00:00 -> 01:00) has no start:
// "today" then reaches back to anything due before its end. A day whose
// 23:59:59 happens twice (clocks go back at midnight) has no end: "today"
// reaches forward to everything due after its start.
TEST(AiTools, TodayAcrossClockChanges) {
  ToolsFixture f;
  // Must follow the fixture, whose constructor sets the Moscow zone.
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  struct Case {
    std::int64_t now;
    std::int64_t yesterday, tomorrow;
    std::vector<std::string> today;
  } cases[] = {
      // 2018-11-04 12:00, midnight skipped
      {1'541'340'000'000, 1'541'257'200'000, 1'541'426'400'000, {"yesterday", "now"}},
      // 2019-02-16 12:00, the last second of the day twice
      {1'550'325'600'000, 1'550'239'200'000, 1'550'934'000'000, {"now", "tomorrow"}},
      // 2025-06-15 12:00, an ordinary day
      {1'749'999'600'000, 1'749'999'600'000 - 24 * kHour, 1'749'999'600'000 + 24 * kHour, {"now"}},
  };
  // In the first row "yesterday" is only 23 hours back, noon to noon over the skipped hour. In the
  // second "tomorrow" is 169 hours ahead, a week plus the repeated hour, which shows that the
  // range has no upper limit there.
  for (const auto& c : cases) {
    // The number is copied into the callback, so the clock does not depend on the loop variable.
    f.src.now_ms = [n = c.now] { return n; };
    f.tasks({task("yesterday", c.yesterday), task("now", c.now), task("tomorrow", c.tomorrow)});
    EXPECT_EQ(texts(f.run("list_tasks", {{"filter", "today"}})), c.today) << c.now;
  }
  // The zone belongs to the whole process, so it is put back for the tests that run after this
  // one.
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
}

TEST(AiTools, TaskListIsCappedAtFifty) {
  ToolsFixture f;
  std::vector<records::Task> many;
  // Odd numbers from 1 to 71 get a due time, which makes 36 dated tasks; the 37 even ones have
  // none.
  for (int i = 0; i < 73; ++i)
    many.push_back(task("t" + std::to_string(i),
                        i % 2 ? std::optional<std::int64_t>(kNow + i * kHour) : std::nullopt));
  f.tasks(many);
  auto r = f.run("list_tasks", {{"filter", "open"}});
  // The total counts the matches before the cut. The 50 tasks returned are the 36 dated ones and
  // the first 14 undated.
  EXPECT_EQ(r["total"], 73);
  ASSERT_EQ(r["tasks"].size(), 50u);
  EXPECT_EQ(r["tasks"][0]["text"], "t1");
  EXPECT_EQ(r["tasks"][36]["text"], "t0");  // 36 dated tasks come first
}

TEST(AiTools, ProposeTask) {
  ToolsFixture f;
  EXPECT_EQ(f.run("propose_task", {{"text", "  buy milk  "}}),
            json({{"status", "proposed — waiting for the user's confirmation in Vantle"}}));
  EXPECT_EQ(f.run("propose_task", {{"text", "   "}}), json({{"error", "text is required"}}));
  EXPECT_EQ(f.run("propose_task", {{"text", 5}}), json({{"error", "text is required"}}));
  // Three calls leave one entry: the text is trimmed before it is stored, and a blank text or a
  // number adds nothing.
  EXPECT_EQ(f.proposals, std::vector<std::string>{"buy milk"});
  // An unknown name gives an ordinary error answer in JSON, not an exception.
  EXPECT_EQ(f.run("drop_table"), json({{"error", "unknown tool drop_table"}}));
}

TEST(AiTools, HostsFromSshConfigAndTheStore) {
  ToolsFixture f;
  std::filesystem::create_directories(f.dir / ".ssh");
  std::string cfg;
  // Forty SSH hosts and forty stored ones all match "db", 80 in total, so the cap of 50 falls
  // inside the stored group.
  for (int i = 0; i < 40; ++i)
    cfg += "Host db" + std::to_string(i) + "\n  HostName 10.0.0." + std::to_string(i) +
           "\n  User admin\n";
  test::write_file(f.dir / ".ssh" / "config", cfg);
  std::vector<records::Host> stored;
  for (int i = 0; i < 40; ++i) {
    records::Host h;
    h.name = "DB-win" + std::to_string(i);
    h.address = "win" + std::to_string(i);
    h.kind = "rdp";
    // Only the first stored host gets a port, to tell a given port from an unset one.
    if (i == 0) h.port = 3390;
    stored.push_back(h);
  }
  ASSERT_TRUE(records::save_hosts_file(f.dir / "hosts.json", stored));
  auto all = f.run("search_hosts", {{"query", "db"}});
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all[0], json({{"name", "db0"},
                          {"address", "10.0.0.0"},
                          {"kind", "ssh"},
                          {"user", "admin"},
                          {"port", nullptr}}));
  // The 40 config hosts fill places 0 to 39, so the store starts at 40 and only ten of its hosts
  // fit. "db" finds "DB-win0" because case is ignored.
  EXPECT_EQ(all[40]["name"], "DB-win0");
  EXPECT_EQ(all[40]["port"], 3390);
  // This host would be the last of the 80, beyond the cap, so the query must be applied before the
  // cut. Name and address both match, yet it is listed once.
  EXPECT_EQ(f.run("search_hosts", {{"query", "WIN39"}}).size(), 1u);
}

TEST(AiTools, SnippetsAndTheirErrors) {
  ToolsFixture f;
  records::Snippet s;
  s.group = "Сеть";
  s.title = "Проверить DNS";
  s.text = "dig example.com";
  records::Snippet t;
  t.group = "git";
  t.title = "log";
  t.text = "git log --oneline";
  ASSERT_TRUE(records::save_snippets_file(f.src.snippets_file, {s, t}));
  // The capitals match the group name alone, so case is ignored for Cyrillic too and the group is
  // among the searched fields.
  EXPECT_EQ(
      f.run("search_snippets", {{"query", "СЕТЬ"}}),
      json::array({{{"group", "Сеть"}, {"title", "Проверить DNS"}, {"text", "dig example.com"}}}));
  EXPECT_EQ(f.run("search_snippets", {{"query", "   "}}).size(), 2u);
  // A broken file must give an error that names it, not an empty list that would look like having
  // no snippets.
  test::write_file(f.src.snippets_file, "[{");
  auto err = f.run("search_snippets");
  ASSERT_TRUE(err.contains("error"));
  EXPECT_NE(err["error"].get<std::string>().find("snippets.json"), std::string::npos);
}

TEST(AiTools, Projects) {
  ToolsFixture f;
  // With no project callback set the answer is an empty array, not an error.
  EXPECT_EQ(f.run("search_projects"), json::array());
  f.src.projects = [] {
    return std::vector<json>{
        {{"name", "vantle"},
         {"path", "/src/vantle"},
         {"lang", "C++"},
         {"branch", "main"},
         {"pinned", true}},
        {{"name", "notes"}, {"path", "/src/notes"}, {"lang", "Markdown"}, {"branch", nullptr}},
        {{"name", 5}, {"path", "/src/odd"}}};
  };
  EXPECT_EQ(f.run("search_projects", {{"query", "NOTES"}}), json::array({{{"name", "notes"},
                                                                          {"path", "/src/notes"},
                                                                          {"lang", "Markdown"},
                                                                          {"branch", nullptr}}}));
  // The name here is a number, so the match comes from the path. The number is passed on
  // unchanged, and the missing keys come back as null.
  auto odd = f.run("search_projects", {{"query", "odd"}});
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0],
            json({{"name", 5}, {"path", "/src/odd"}, {"lang", nullptr}, {"branch", nullptr}}));
}

// The answers' exact text (it goes into the next request as it is): keys in
// ascending order, compact, texts that need escaping or are not ASCII.
TEST(AiTools, AnswersAreExactText) {
  ToolsFixture f;
  // Quotes, the backslash and the tab must be escaped in the answer, while the Cyrillic and the
  // emoji stay as raw UTF-8 bytes.
  const std::string odd = "say \"hi\" \\ tab\t ключ 😀";
  auto t = task(odd, kNow + kHour);
  t.project = "Work";
  t.duration = 30;
  t.kind = "meeting";
  // Finished five milliseconds before noon, so the answer shows 11:59: the time is cut to the
  // minute, not rounded.
  auto done = task("done", std::nullopt, true, kNow - 5);
  f.tasks({t, done});
  // The parsed result is dropped, since only the text left in last_text matters here.
  f.run("list_tasks", {{"filter", "open"}});
  EXPECT_EQ(f.last_text,
            "{\"tasks\":[{\"done\":false,\"doneAt\":null,\"due\":\"2025-06-15 "
            "13:00\",\"durationMin\":30,\"important\":false,\"meeting\":true,\"project\":\"Work\","
            "\"text\":\"say \\\"hi\\\" \\\\ tab\\t \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 "
            "\xF0\x9F\x98\x80\"}],\"total\":1}");
  f.run("list_tasks", {{"filter", "done"}});
  EXPECT_EQ(f.last_text,
            "{\"tasks\":[{\"done\":true,\"doneAt\":\"2025-06-15 "
            "11:59\",\"due\":null,\"durationMin\":null,\"important\":false,\"meeting\":false,"
            "\"project\":null,\"text\":\"done\"}],\"total\":1}");

  records::Host h;
  h.name = odd;
  h.address = "10.0.0.1";
  h.kind = "ssh";
  h.user = "root";
  h.port = 2222;
  // Only the name is set: the empty texts come out as "", but the unset port as null.
  records::Host bare;
  bare.name = "bare";
  f.src.hosts = [=] { return std::vector<records::Host>{h, bare}; };
  f.run("search_hosts");
  EXPECT_EQ(f.last_text,
            "[{\"address\":\"10.0.0.1\",\"kind\":\"ssh\",\"name\":\"say \\\"hi\\\" \\\\ tab\\t "
            "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 "
            "\xF0\x9F\x98\x80\",\"port\":2222,\"user\":\"root\"},{\"address\":\"\",\"kind\":\"\","
            "\"name\":\"bare\",\"port\":null,\"user\":\"\"}]");

  records::Snippet sn;
  sn.group = "git";
  sn.title = odd;
  sn.text = "git log\n--oneline";
  ASSERT_TRUE(records::save_snippets_file(f.src.snippets_file, {sn}));
  f.run("search_snippets", {{"query", "КЛЮЧ"}});
  EXPECT_EQ(f.last_text,
            "[{\"group\":\"git\",\"text\":\"git log\\n--oneline\",\"title\":\"say \\\"hi\\\" \\\\ "
            "tab\\t \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 \xF0\x9F\x98\x80\"}]");

  f.src.projects = [=] {
    return std::vector<json>{{{"name", odd}, {"path", "/p"}, {"lang", "C++"}, {"branch", nullptr}}};
  };
  f.run("search_projects");
  EXPECT_EQ(f.last_text,
            "[{\"branch\":null,\"lang\":\"C++\",\"name\":\"say \\\"hi\\\" \\\\ tab\\t "
            "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 \xF0\x9F\x98\x80\",\"path\":\"/p\"}]");
}

TEST(AiTools, UnreadMail) {
  ToolsFixture f;
  // No accounts file exists yet, and the tool answers with a note instead of an empty list.
  EXPECT_EQ(f.run("list_unread_mail"), json({{"note", "No mailboxes are set up in Vantle"}}));
  f.accounts();
  f.src.unread = [](const records::Account& a) -> std::optional<UnreadBox> {
    if (a.meta.id != "mA") return std::nullopt;  // filled for another server: not shown
    UnreadBox box;
    // More than the two messages below, to show that the reported total comes from this number and
    // not from the length of the list.
    box.unseen = 7;
    box.items.push_back({42, 9, "Alice", "alice@example.com", "Server is down", kNow});
    box.items.push_back({41, 9, "Bob", "bob@example.com", "Lunch?", kNow - kHour});
    return box;
  };
  // The query narrows the messages only. Both mailboxes are still listed, and the total stays 7
  // though one message is left.
  auto r = f.run("list_unread_mail", {{"query", " ALICE "}});
  EXPECT_EQ(r["note"], "Up to 20 newest unread per mailbox");
  ASSERT_EQ(r["mailboxes"].size(), 2u);
  EXPECT_EQ(r["mailboxes"][0],
            json({{"mailbox", "Work"},
                  {"mailboxId", "mA"},
                  {"email", "me@work.example"},
                  {"unreadTotal", 7},
                  {"error", nullptr},
                  {"messages", json::array({{{"uid", 42},
                                             {"uidValidity", 9},
                                             {"from", "Alice <alice@example.com>"},
                                             {"subject", "Server is down"},
                                             {"date", "2025-06-15 12:00"}}})}}));
  // The callback gave nothing for this account, which reads as no unread mail: zero, no error and
  // an empty list.
  EXPECT_EQ(r["mailboxes"][1], json({{"mailbox", "me@home.example"},
                                     {"mailboxId", "mB"},
                                     {"email", "me@home.example"},
                                     {"unreadTotal", 0},
                                     {"error", nullptr},
                                     {"messages", json::array()}}));
  EXPECT_EQ(f.run("list_unread_mail")["mailboxes"][0]["messages"].size(), 2u);
}

TEST(AiTools, ReadMail) {
  ToolsFixture f;
  f.accounts();
  const std::string args_error = "mailboxId, uid and uidValidity must come from list_unread_mail";
  // A uid must be a whole number from 1 to 4294967295. The values tried are a string, zero, a
  // negative, one above the 32-bit range, a fraction and null; each gets the same error.
  for (json uid : {json("42"), json(0), json(-1), json(4294967296ull), json(1.5), json(nullptr)}) {
    EXPECT_EQ(f.run("read_mail", {{"mailboxId", "mA"}, {"uid", uid}, {"uidValidity", 9}}),
              json({{"error", args_error}}))
        << uid.dump();
  }
  EXPECT_EQ(f.run("read_mail", {{"mailboxId", "mZ"}, {"uid", 1}, {"uidValidity", 1}}),
            json({{"error", "mailbox 'mZ' not found"}}));
  // Records what the reader is asked for, so the test can see the ids as they arrive after
  // conversion from JSON.
  std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> asked;
  // One character over the limit of 12000, the smallest text that must be cut.
  std::string body(12001, 'x');
  f.src.read_message = [&](const records::Account& a, std::uint32_t uid,
                           std::uint32_t uidv) -> Result<mail::MailMessage> {
    asked.emplace_back(a.meta.id, uid, uidv);
    if (uid == 1) return fail("The message is no longer in the unread list — refresh the list");
    mail::MailMessage m;
    m.uid = uid;
    m.from = "Alice";
    m.from_email = "alice@example.com";
    m.subject = "Hi";
    m.text = uid == 42 ? body : std::string(12000, 'y');
    return m;
  };
  // The reader's own failure text is passed on unchanged as the error.
  EXPECT_EQ(f.run("read_mail", {{"mailboxId", "mA"}, {"uid", 1}, {"uidValidity", 9}}),
            json({{"error", "The message is no longer in the unread list — refresh the list"}}));
  // The largest 32-bit value is still accepted as uidValidity, and must reach the reader whole.
  auto cut = f.run("read_mail", {{"mailboxId", "mA"}, {"uid", 42}, {"uidValidity", 4294967295ull}});
  EXPECT_EQ(cut["text"], std::string(12000, 'x') + "\n…");
  EXPECT_EQ(cut["fromEmail"], "alice@example.com");
  // Exactly 12000 characters fit, so no ellipsis is added.
  EXPECT_EQ(f.run("read_mail", {{"mailboxId", "mA"}, {"uid", 43}, {"uidValidity", 9}})["text"],
            std::string(12000, 'y'));
  // One reader call for each of the three runs since it was set: uids 1, 42 and 43. The failed
  // read is not tried again.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1], std::make_tuple(std::string("mA"), 42u, 4294967295u));
  // Keys of every object are in ascending order in the text itself.
  EXPECT_LT(f.last_text.find("\"attachments\""), f.last_text.find("\"cc\""));
}

// A missing or blank query matches even an empty field list. Otherwise the query must occur as one
// piece in at least one field, ignoring case: "ABC" is inside "xabcx", "abd" is not.
TEST(AiTools, QueryMatching) {
  EXPECT_TRUE(matches_query(std::nullopt, {"x"}));
  EXPECT_TRUE(matches_query(std::string("  "), {}));
  EXPECT_TRUE(matches_query(std::string("ABC"), {"q", "xabcx"}));
  EXPECT_TRUE(matches_query(std::string("ПРИВЕТ"), {"ну привет"}));
  EXPECT_FALSE(matches_query(std::string("abd"), {"xabcx"}));
  EXPECT_EQ(format_due_local(std::nullopt), std::nullopt);
}
