/*
 * Runs the tools a model may call and returns each result as JSON text. tool_definitions supplies
 * names, descriptions and parameter schemas, and run_ai_tool dispatches on the same names, so the
 * two must change together. Data comes through DataSources, whose callbacks may be unset. Failures
 * are answered as an object with an "error" member, which the model can read, instead of ending
 * the call. Matching goes through lowercased substrings, and the task, host, snippet and project
 * lists stop at 50 entries.
 */
#include "ai/tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "ai/json_text.h"
#include "records/snippets.h"
#include "records/tasks.h"
#include "records/unicode.h"
#include "util/clock.h"
#include "util/os.h"

namespace vantle::ai {

namespace {

json query_property() {
  return {{"type", "string"}, {"description", "Optional case-insensitive substring to filter by"}};
}

// "required" is written only when something is required. The schema forbids extra properties, but
// the tools still check their arguments themselves.
json params(json props, std::vector<std::string> required = {}) {
  json p = {{"type", "object"}, {"properties", std::move(props)}, {"additionalProperties", false}};
  if (!required.empty()) p["required"] = required;
  return p;
}

std::string answer(const json& v) {
  return json_compact(v);
}

std::string error_answer(const std::string& text) {
  // The double braces make an object; a single pair of strings in one set of braces would become
  // an array of two.
  return answer(json{{"error", text}});
}

// An object built member by member: nlohmann's initializer lists copy every
// value through a temporary array first, which shows on lists of 50 rows.
struct Obj {
  json v = json::object();
  template <typename T>
  Obj& add(const char* key, T&& value) {
    // emplace keeps an existing value, so adding the same key twice leaves the first one in place.
    v.get_ref<json::object_t&>().emplace(key, std::forward<T>(value));
    return *this;
  }
};

json text_or_null(const std::optional<std::string>& s) {
  return s ? json(*s) : json(nullptr);
}

// "%Y-%m-%d %H:%M" in local time, written without strftime (a task list
// formats two instants a task).
std::optional<std::string> format_local(std::int64_t ms) {
  // Rounds down, not towards zero, so instants before 1970 fall in the right minute: -1500 ms
  // gives -1 - 1 = -2 seconds, and -1 ms gives -1.
  std::int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  if (secs < std::numeric_limits<std::time_t>::min() ||
      secs > std::numeric_limits<std::time_t>::max())
    return std::nullopt;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!os::local_time(t, tm)) return std::nullopt;
  // Keeps the year to at most four digits without a sign.
  if (tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) return std::nullopt;
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min);
}

// The one instant a local wall time maps to, or nullopt in a gap or fold.
// Every instant that shows this wall time lies within a day of it read as
// UTC, at one of the offsets in force around it; each is tried. (mktime with
// a forced DST flag is avoided: in a zone without DST it searches years of
// offsets before it gives up.)
std::optional<std::int64_t> local_instant(std::tm base, int h, int m, int s) {
  std::tm want = base;
  want.tm_hour = h;
  want.tm_min = m;
  want.tm_sec = s;
  want.tm_isdst = 0;
  // The wall time read as if it were UTC; subtracting the zone's true offset turns it into the
  // real instant.
  std::time_t wall = static_cast<std::time_t>(utc_seconds(want));
  std::optional<std::time_t> found;
  // One slot per probe below, so the array cannot overflow even if all five offsets differ.
  long tried[5];
  std::size_t n_tried = 0;
  for (std::time_t probe : {wall - 86400, wall - 43200, wall, wall + 43200, wall + 86400}) {
    std::tm at{};
    if (!os::local_time(probe, at)) continue;
    // Local time minus UTC at the probe. At UTC+3 this is 10800, so a wall time of 12:00 gives
    // 09:00 UTC.
    long off = static_cast<long>(utc_seconds(at) - probe);
    if (std::find(tried, tried + n_tried, off) != tried + n_tried) continue;
    tried[n_tried++] = off;
    std::time_t t = wall - off;
    // Converting back proves the candidate. When clocks jump from 02:00 to 03:00, 02:30 comes back
    // as 01:30 or 03:30 and neither is accepted; when they go back, 02:30 is confirmed at two
    // offsets and the result is nullopt.
    std::tm back{};
    if (!os::local_time(t, back)) continue;
    if (back.tm_year != base.tm_year || back.tm_mon != base.tm_mon ||
        back.tm_mday != base.tm_mday || back.tm_hour != h || back.tm_min != m || back.tm_sec != s)
      continue;
    if (found && *found != t) return std::nullopt;  // a fold
    found = t;
  }
  if (!found) return std::nullopt;
  return static_cast<std::int64_t>(*found) * 1000;
}

// Full Unicode lower case; ASCII text (most fields) without the trip
// through ICU, with the same result.
std::string lower_text(std::string_view s) {
  if (std::all_of(s.begin(), s.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return records::lower_full(s);
}

// matches_query with the query prepared once for a whole list.
class Query {
 public:
  explicit Query(const std::optional<std::string>& query) {
    // Trimmed and lowercased here once; only the fields are lowercased for every item.
    if (query) q_ = lower_text(records::trim_unicode(*query));
  }
  // No query, or only blanks: everything matches.
  bool any() const { return q_.empty(); }
  template <typename... Fields>
  bool matches(const Fields&... fields) const {
    // Each field is searched on its own, so a query cannot match across the end of one field and
    // the start of the next.
    auto has = [&](std::string_view f) { return lower_text(f).find(q_) != std::string::npos; };
    return q_.empty() || (has(fields) || ...);
  }

 private:
  std::string q_;
};

// The first 50 items that match, each written by `write`, as a JSON array.
template <typename List, typename Match, typename Write>
std::string first_fifty(const List& list, Match match, Write write) {
  // `write` must append exactly one JSON value per item, since only the brackets and commas are
  // added here.
  JsonText out;
  out.raw("[");
  std::size_t kept = 0;
  for (const auto& item : list) {
    if (!match(item)) continue;
    if (kept) out.raw(",");
    write(out, item);
    // Counts matches, not items looked at, and stops before the rest of the list is tested.
    if (++kept == 50) break;
  }
  out.raw("]");
  // A member of a local is not moved on return by itself; without std::move the text would be
  // copied.
  return std::move(out.s);
}

std::string list_unread_mail(const DataSources& src, const std::optional<std::string>& query) {
  auto accounts = records::load_mail_accounts(src.profile_dir);
  if (accounts.empty()) return answer(json{{"note", "No mailboxes are set up in Vantle"}});
  std::string q = query ? lower_text(records::trim_unicode(*query)) : std::string();
  json boxes = json::array();
  for (const auto& a : accounts) {
    // Nullopt, or no source at all, still gives the mailbox an entry with 0 unread, no error and
    // no messages.
    std::optional<UnreadBox> box = src.unread ? src.unread(a) : std::nullopt;
    json msgs = json::array();
    if (box) {
      for (const auto& it : box->items) {
        // Sender name, address and subject are joined by spaces, so unlike with Query a search may
        // run from one into the next.
        if (!q.empty() && lower_text(it.from + " " + it.fromEmail + " " + it.subject).find(q) ==
                              std::string::npos)
          continue;
        msgs.push_back(Obj()
                           .add("uid", it.uid)
                           .add("uidValidity", it.uidValidity)
                           .add("from", fmt::format("{} <{}>", it.from, it.fromEmail))
                           .add("subject", it.subject)
                           .add("date", text_or_null(format_local(it.date)))
                           .v);
      }
    }
    // unreadTotal is the mailbox's own count and ignores the query, so it can exceed the number of
    // messages listed.
    boxes.push_back({{"mailbox", a.label.empty() ? a.email : a.label},
                     {"mailboxId", a.meta.id},
                     {"email", a.email},
                     {"unreadTotal", box ? box->unseen : 0},
                     {"error", box && box->error ? json(*box->error) : json(nullptr)},
                     {"messages", std::move(msgs)}});
  }
  return answer(
      json{{"note", "Up to 20 newest unread per mailbox"}, {"mailboxes", std::move(boxes)}});
}

// Accepts whole numbers from 1 to 4294967295, the range of an IMAP UID. Text such as "7", the
// float 7.0, 0 and negative numbers are refused.
std::optional<std::uint32_t> uid_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  std::uint64_t v = 0;
  // The parser stores non-negative integers as unsigned, but a value built in code may be signed,
  // so both forms are read.
  if (it->is_number_unsigned())
    v = it->get<std::uint64_t>();
  else if (it->is_number_integer() && it->get<std::int64_t>() > 0)
    v = static_cast<std::uint64_t>(it->get<std::int64_t>());
  else
    return std::nullopt;
  if (v < 1 || v > 4294967295ull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::string read_mail(const DataSources& src, const json& args) {
  auto id = tool_arg(args, "mailboxId");
  auto uid = uid_arg(args, "uid");
  auto uidv = uid_arg(args, "uidValidity");
  // All three are needed: in IMAP a UID identifies a message only together with the mailbox's
  // UIDVALIDITY.
  if (!id || !uid || !uidv)
    return error_answer("mailboxId, uid and uidValidity must come from list_unread_mail");
  auto accounts = records::load_mail_accounts(src.profile_dir);
  auto it = std::find_if(accounts.begin(), accounts.end(),
                         [&](const auto& a) { return a.meta.id == *id; });
  if (it == accounts.end()) return error_answer(fmt::format("mailbox '{}' not found", *id));
  if (!src.read_message) return error_answer("mail is not available in this build");
  auto msg = src.read_message(*it, *uid, *uidv);
  if (!msg) return error_answer(msg.error());
  // Decoded to count characters: the limit is 12000 code points, not bytes, so Cyrillic text gets
  // as much room as Latin. A cut text ends with "…" on its own line.
  std::u32string text = records::utf8_to_u32(msg->text);
  if (text.size() > 12000) msg->text = take_chars(msg->text, 12000) + "\n…";
  return answer(json(mail::message_to_json(*msg)));
}

std::string list_tasks(const DataSources& src, const json& args,
                       const std::optional<std::string>& query) {
  // A missing or non-text filter means "open", and so does an unknown word, through the last
  // branch of the chain below.
  std::string filter = tool_arg(args, "filter").value_or("open");
  auto project = tool_arg(args, "project");
  auto tasks = records::load_tasks_or_empty(src.tasks_file);
  std::int64_t now = src.now_ms ? src.now_ms() : vantle::now_ms();
  std::time_t tnow = static_cast<std::time_t>(now / 1000);
  std::tm today{};
  os::local_time(tnow, today);
  // "today" is the local calendar day, so its bounds are found through the time zone and not by
  // adding 24 hours, which would be off on days when the clocks change.
  std::int64_t start = local_instant(today, 0, 0, 0).value_or(0);
  std::int64_t end =
      local_instant(today, 23, 59, 59).value_or(std::numeric_limits<std::int64_t>::max());
  // Folds only the letters A–Z; other letters, Cyrillic among them, must agree in case.
  auto iequal = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             auto lx = (x >= 'A' && x <= 'Z') ? char(x - 'A' + 'a') : x;
             auto ly = (y >= 'A' && y <= 'Z') ? char(y - 'A' + 'a') : y;
             return lx == ly;
           });
  };
  Query q(query);
  // The pointers refer into `tasks`, which must stay unchanged until the answer has been written.
  std::vector<const records::Task*> kept;  // sorted as pointers: a task is a large record
  for (const auto& t : tasks) {
    // The groups overlap: an open task due earlier today is both "today" and "overdue". One due
    // exactly now is neither "overdue" nor "upcoming".
    bool ok;
    if (filter == "done")
      ok = t.done;
    else if (filter == "today")
      ok = !t.done && t.due && start <= *t.due && *t.due <= end;
    else if (filter == "overdue")
      ok = !t.done && t.due && *t.due < now;
    else if (filter == "upcoming")
      ok = !t.done && t.due && *t.due > now;
    else
      ok = !t.done;
    if (!ok || !q.matches(t.text)) continue;
    // With a project given, tasks that have none are left out.
    if (project && !(t.project && iequal(*t.project, *project))) continue;
    kept.push_back(&t);
  }
  if (filter == "done")
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      // Latest first; a done task without a time counts as 0 and so sinks to the end.
      return a->doneAt.value_or(0) > b->doneAt.value_or(0);
    });
  else
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      constexpr auto big = std::numeric_limits<std::int64_t>::max();
      // Earliest due first, with tasks that have no due date last. Both sorts are stable, so ties
      // keep the loaded order.
      return a->due.value_or(big) < b->due.value_or(big);
    });
  JsonText out;
  out.raw(R"({"tasks":[)");
  // Cutting after the sort makes these the first 50 in order, not the first 50 found.
  for (std::size_t i = 0; i < kept.size() && i < 50; ++i) {
    const auto& t = *kept[i];
    if (i) out.raw(",");
    // The members must stay in ascending key order, as JsonText requires; a new one goes in its
    // alphabetical place.
    out.raw(R"({"done":)")
        .boolean(t.done)
        .raw(R"(,"doneAt":)")
        .str_or_null(format_due_local(t.doneAt))
        .raw(R"(,"due":)")
        .str_or_null(format_due_local(t.due))
        .raw(R"(,"durationMin":)")
        .num_or_null(t.duration)
        .raw(R"(,"important":)")
        .boolean(t.important)
        .raw(R"(,"meeting":)")
        .boolean(t.kind && *t.kind == "meeting")
        .raw(R"(,"project":)")
        .str_or_null(t.project)
        .raw(R"(,"text":)")
        .str(t.text)
        .raw("}");
  }
  // Counts every match, so with 73 the answer lists 50 and says 73, which tells the model that
  // some are not shown.
  out.raw(R"(],"total":)").num(kept.size()).raw("}");
  return std::move(out.s);
}

// Nothing is stored: the trimmed text is only appended to `proposals` for the caller to offer to
// the user. A blank text adds nothing and gives an error.
std::string propose_task(const json& args, std::vector<std::string>& proposals) {
  auto text = tool_arg(args, "text");
  std::string t = text ? records::trim_unicode(*text) : std::string();
  if (t.empty()) return error_answer("text is required");
  proposals.push_back(t);
  return answer(json{{"status", "proposed — waiting for the user's confirmation in Vantle"}});
}

std::string search_hosts(const DataSources& src, const std::optional<std::string>& query) {
  auto hosts = src.hosts ? src.hosts() : records::list_hosts(src.profile_dir);
  Query q(query);
  // Name, address and user are searched; kind and port are returned but not matched.
  return first_fifty(
      hosts, [&](const records::Host& h) { return q.matches(h.name, h.address, h.user); },
      [](JsonText& out, const records::Host& h) {
        out.raw(R"({"address":)")
            .str(h.address)
            .raw(R"(,"kind":)")
            .str(h.kind)
            .raw(R"(,"name":)")
            .str(h.name)
            .raw(R"(,"port":)")
            .num_or_null(h.port)
            .raw(R"(,"user":)")
            .str(h.user)
            .raw("}");
      });
}

std::string search_snippets(const DataSources& src, const std::optional<std::string>& query) {
  auto list = records::load_snippets(src.snippets_file);
  // A failed load is reported as an error, so the model does not take it for an empty collection.
  if (!list) return error_answer(list.error());
  Query q(query);
  return first_fifty(
      *list, [&](const records::Snippet& s) { return q.matches(s.group, s.title, s.text); },
      [](JsonText& out, const records::Snippet& s) {
        out.raw(R"({"group":)")
            .str(s.group)
            .raw(R"(,"text":)")
            .str(s.text)
            .raw(R"(,"title":)")
            .str(s.title)
            .raw("}");
      });
}

std::string search_projects(const DataSources& src, const std::optional<std::string>& query) {
  std::vector<json> projects = src.projects ? src.projects() : std::vector<json>{};
  json out = json::array();
  // For matching, a missing or non-text member counts as empty text; value_of returns the same
  // member unchanged, or null, for the answer.
  auto text_of = [](const json& p, const char* k) {
    auto it = p.is_object() ? p.find(k) : p.end();
    return p.is_object() && it != p.end() && it->is_string() ? it->get<std::string>()
                                                             : std::string();
  };
  auto value_of = [](const json& p, const char* k) {
    if (!p.is_object()) return json(nullptr);
    auto it = p.find(k);
    return it == p.end() ? json(nullptr) : *it;
  };
  Query q(query);
  for (const auto& p : projects) {
    // Language and branch are returned but not searched.
    if (!q.matches(text_of(p, "name"), text_of(p, "path"))) continue;
    out.push_back(Obj()
                      .add("name", value_of(p, "name"))
                      .add("path", value_of(p, "path"))
                      .add("lang", value_of(p, "lang"))
                      .add("branch", value_of(p, "branch"))
                      .v);
    if (out.size() == 50) break;
  }
  return answer(out);
}

}  // namespace

const std::vector<ToolDef>& tool_definitions() {
  // Built once, at the first call, and kept for the life of the program, so callers may hold on to
  // the reference.
  static const std::vector<ToolDef> defs = {
      {"list_unread_mail",
       "List unread messages in the user's mailboxes (Inbox): mailbox, uid, sender, subject, date. "
       "Headers only — use "
       "read_mail for the text.",
       params({{"query", query_property()}})},
      {"read_mail",
       "Read the full text of one unread message (it stays unread). Take mailboxId, uid, and "
       "uidValidity from "
       "list_unread_mail.",
       params({{"mailboxId", {{"type", "string"}}},
               {"uid", {{"type", "integer"}}},
               {"uidValidity", {{"type", "integer"}}}},
              {"mailboxId", "uid", "uidValidity"})},
      {"list_tasks", "List the user's tasks and meetings. Due dates are local time.",
       params({{"filter",
                {{"type", "string"},
                 {"enum", {"today", "overdue", "upcoming", "open", "done"}},
                 {"description",
                  "today — due today; overdue — past due and not done; upcoming — due later; open "
                  "— all not done; done "
                  "— recently completed"}}},
               {"query", query_property()},
               {"project", {{"type", "string"}}}},
              {"filter"})},
      {"propose_task",
       "Propose a new task. It is NOT saved until the user confirms it in Vantle. The text uses "
       "Vantle's quick-add "
       "syntax: title, then optional date/time (\"25.10 14:30\", \"завтра 10:00\", \"tomorrow "
       "10am\"), #project, and ! "
       "for important.",
       params({{"text", {{"type", "string"}}}}, {"text"})},
      {"search_hosts",
       "Search the user's SSH/RDP/SMB hosts (from ~/.ssh/config and added in Vantle): name, "
       "address, kind, user, port. "
       "No passwords.",
       params({{"query", query_property()}})},
      {"search_snippets",
       "Search the user's saved snippets (commands and text templates): group, title, text.",
       params({{"query", query_property()}})},
      {"search_projects",
       "Search the user's code projects found in their project folders: name, path, language, git "
       "branch.",
       params({{"query", query_property()}})},
  };
  return defs;
}

std::optional<std::string> tool_arg(const json& args, const std::string& key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  // A value of the wrong type is treated like a missing one, so a numeric "filter" falls back to
  // the default.
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool matches_query(const std::optional<std::string>& query,
                   const std::vector<std::string>& fields) {
  Query q(query);
  // The any() test matters when `fields` is empty: any_of would then be false, although a blank
  // query matches everything.
  return q.any() || std::any_of(fields.begin(), fields.end(),
                                [&](const std::string& f) { return q.matches(f); });
}

std::optional<std::string> format_due_local(std::optional<std::int64_t> ms) {
  if (!ms) return std::nullopt;
  // Two kinds of absence stay apart: no time gives nullopt, written as null, while a time that
  // cannot be formatted gives an empty text.
  return format_local(*ms).value_or("");
}

std::string run_ai_tool(const DataSources& src, const ToolCall& call,
                        std::vector<std::string>& proposals) {
  auto query = tool_arg(call.arguments, "query");
  const std::string& n = call.name;
  if (n == "list_unread_mail") return list_unread_mail(src, query);
  if (n == "read_mail") return read_mail(src, call.arguments);
  if (n == "list_tasks") return list_tasks(src, call.arguments, query);
  if (n == "propose_task") return propose_task(call.arguments, proposals);
  if (n == "search_hosts") return search_hosts(src, query);
  if (n == "search_snippets") return search_snippets(src, query);
  if (n == "search_projects") return search_projects(src, query);
  // An unknown name is answered, not treated as fatal, so the model can carry on with another
  // tool.
  return error_answer(fmt::format("unknown tool {}", n));
}

}  // namespace vantle::ai
