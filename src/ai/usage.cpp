/*
 * Keeps usage tables per profile folder and brings them to disk from a thread that starts with the
 * first recorded ask. An ask goes from record() through book(), which loads or refreshes the rows,
 * and apply_ai_usage(), then stays in the pending queue until write_once() has replaced the file
 * with the whole table. mu_ guards the books, file_mu_ keeps writes and deletes apart, and a path
 * that needs both takes file_mu_ first. stop() joins the thread before its last flush.
 */
#include "ai/usage.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "records/unicode.h"
#include "util/atomic_write.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/os.h"

namespace vantle::ai {

namespace fs = std::filesystem;

ordered_json usage_row_json(const UsageRow& r) {
  ordered_json o = ordered_json::object();
  o["day"] = r.day;
  o["conn"] = r.conn;
  o["name"] = r.name;
  o["model"] = r.model;
  o["feature"] = r.feature;
  o["requests"] = r.requests;
  o["input"] = r.input;
  o["output"] = r.output;
  o["cost"] = r.cost;
  o["currency"] = r.currency;
  return o;
}

namespace {

// Unknown keys are skipped and missing ones keep the defaults of UsageRow, but one known key of
// the wrong type rejects the row, and load_ai_usage() then returns no rows at all.
bool read_row(const json& v, UsageRow& r) {
  if (!v.is_object()) return false;
  for (const auto& [k, val] : v.items()) {
    auto text = [&](std::string& dst) {
      if (!val.is_string()) return false;
      dst = val.get<std::string>();
      return true;
    };
    // Accepts non-negative integers, signed or unsigned; -1 and 2.0 both fail.
    auto count = [&](std::uint64_t& dst) {
      if (val.is_number_unsigned())
        dst = val.get<std::uint64_t>();
      else if (val.is_number_integer() && val.get<std::int64_t>() >= 0)
        dst = static_cast<std::uint64_t>(val.get<std::int64_t>());
      else
        return false;
      return true;
    };
    bool ok = true;
    if (k == "day")
      ok = text(r.day);
    else if (k == "conn")
      ok = text(r.conn);
    else if (k == "name")
      ok = text(r.name);
    else if (k == "model")
      ok = text(r.model);
    else if (k == "feature")
      ok = text(r.feature);
    else if (k == "currency")
      ok = text(r.currency);
    else if (k == "requests")
      ok = count(r.requests);
    else if (k == "input")
      ok = count(r.input);
    else if (k == "output")
      ok = count(r.output);
    else if (k == "cost") {
      if (!val.is_number()) return false;
      r.cost = val.get<double>();
    }
    if (!ok) return false;
  }
  return true;
}

// A day count since 1970-01-01 as its civil date (proleptic Gregorian).
std::string civil_text(std::int64_t z) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so the month
  // formula needs no leap case. Day 0 of 1970 becomes 719468: era 4, doe 135080, yoe 369, doy 306,
  // mp 10, which gives 1 January of 1969 + 1.
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return fmt::format("{}-{:02}-{:02}", y + (m <= 2), m, d);
}

// The local date of `t` minus some days, "%Y-%m-%d". Calendar arithmetic on
// the local date: no time zone lookup beyond the one of the local time.
std::string local_day(std::time_t t, int minus_days) {
  std::tm tm{};
  os::local_time(t, tm);
  std::int64_t days = days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                      static_cast<unsigned>(tm.tm_mday));
  return civil_text(days - minus_days);
}

}  // namespace

std::vector<UsageRow> load_ai_usage(const fs::path& profile_dir) {
  std::ifstream in(profile_dir / kUsageFile, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = parse_json(ss.str());
  if (!v || !v->is_array()) return {};
  std::vector<UsageRow> rows;
  for (const auto& e : *v) {
    UsageRow r;
    if (!read_row(e, r)) return {};
    rows.push_back(std::move(r));
  }
  return rows;
}

std::optional<double> ask_cost(const config::AiConnection& c, std::uint64_t input,
                               std::uint64_t output) {
  // One positive price is enough. At prices 3 and 15, 2000 input and 500 output units cost (6000 +
  // 7500) / 1e6 = 0.0135.
  if (!(c.priceIn > 0 || c.priceOut > 0)) return std::nullopt;
  return (c.priceIn * static_cast<double>(input) + c.priceOut * static_cast<double>(output)) /
         1'000'000.0;
}

void apply_ai_usage(std::vector<UsageRow>& rows, const UsageAsk& ask) {
  const auto& c = ask.conn;
  std::string today = local_day(ask.now, 0);
  std::string cutoff = local_day(ask.now, 400);
  // Comparing text orders the dates because they are zero-padded, year first. On 2025-03-10 the
  // cutoff is 2024-02-04; a row of that very day stays.
  std::erase_if(rows, [&](const UsageRow& r) { return r.day < cutoff; });
  std::string model = records::trim_unicode(c.model);
  auto it = std::find_if(rows.begin(), rows.end(), [&](const UsageRow& r) {
    return r.day == today && r.conn == c.id && r.model == model && r.feature == ask.feature;
  });
  if (it == rows.end()) {
    UsageRow r;
    r.day = today;
    r.conn = c.id;
    r.model = model;
    r.feature = ask.feature;
    rows.push_back(std::move(r));
    it = rows.end() - 1;
  }
  // The name is not part of the row's key, so a renamed connection keeps its row and shows its
  // latest name.
  it->name = c.name;
  it->requests += ask.requests;
  it->input += ask.input;
  it->output += ask.output;
  // Without a price the tokens still count, while cost and currency keep their earlier values.
  if (auto cost = ask_cost(c, ask.input, ask.output)) {
    it->cost += *cost;
    it->currency = c.currency;
  }
}

std::string usage_file_text(const std::vector<UsageRow>& rows) {
  ordered_json arr = ordered_json::array();
  for (const auto& r : rows) arr.push_back(usage_row_json(r));
  return json_pretty(arr);
}

// ---- the log

UsageLog::UsageLog(Writer write) : write_(std::move(write)) {
  if (!write_)
    write_ = [](const fs::path& p, std::string_view text) { return atomic_write(p, text); };
}

UsageLog::~UsageLog() {
  stop();
}

UsageLog::Book& UsageLog::book(const fs::path& dir) {
  Book& b = books_[dir];
  // While our own write is under way the file is behind the table.
  if (b.writing) return b;
  // Taken before the file is read: a change during the load leaves an older stamp behind, so the
  // next call reads again.
  auto stamp = file_stamp(dir / kUsageFile);
  if (b.loaded && stamp == b.stamp) return b;
  // First use, or someone else changed the file: its rows, then ours on top.
  b.rows = load_ai_usage(dir);
  // The fresh rows come from the file, which lacks the pending asks; without this replay they
  // would vanish from the table and from the next write.
  for (const auto& a : b.pending) apply_ai_usage(b.rows, a);
  b.stamp = stamp;
  b.loaded = true;
  return b;
}

void UsageLog::record(const fs::path& dir, UsageAsk ask) {
  bool inline_write = false;
  {
    std::lock_guard lk(mu_);
    Book& b = book(dir);
    apply_ai_usage(b.rows, ask);
    b.pending.push_back(std::move(ask));
    // Lets the writer thread try this folder again after a failed write.
    b.failed = false;
    if (stopped_) {
      inline_write = true;
    } else if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        inline_write = true;
      }
    }
  }
  // Runs after the block has released mu_, since write_once() locks it again and the mutex is not
  // recursive.
  if (inline_write)
    (void)write_once(dir);
  else
    wake_.notify_one();
}

std::vector<UsageRow> UsageLog::rows(const fs::path& dir) {
  std::lock_guard lk(mu_);
  return book(dir).rows;
}

Status UsageLog::clear(const fs::path& dir) {
  // Same lock order as write_once(); holding file_mu_ also waits for a write under way, which
  // could otherwise bring the deleted file back.
  std::lock_guard fl(file_mu_);
  std::lock_guard lk(mu_);
  std::error_code ec;
  fs::remove(dir / kUsageFile, ec);
  // A file that is already missing is no error here. On a real failure the rows and pending asks
  // stay untouched.
  if (ec) return fail(ec.message());
  Book& b = books_[dir];
  b.rows.clear();
  b.pending.clear();
  b.failed = false;
  b.loaded = true;
  b.stamp = std::nullopt;
  return {};
}

Status UsageLog::write_once(const fs::path& dir) {
  std::lock_guard fl(file_mu_);
  std::string text;
  std::size_t taken = 0;
  {
    std::lock_guard lk(mu_);
    auto it = books_.find(dir);
    if (it == books_.end() || it->second.pending.empty()) return {};
    // Refreshes the rows first, so changes made to the file by others are merged before it is
    // replaced.
    Book& b = book(dir);
    text = usage_file_text(b.rows);
    taken = b.pending.size();
    b.writing = true;
  }
  // mu_ is free during the write, so record() and rows() go on; the writing flag stops book() from
  // reloading meanwhile.
  Status st = write_(dir / kUsageFile, text);
  {
    std::lock_guard lk(mu_);
    Book& b = books_[dir];
    b.writing = false;
    if (st) {
      // Drops just the asks contained in the text. If 3 were taken and 2 arrived during the write,
      // those 2 remain for the next one.
      b.pending.erase(b.pending.begin(), b.pending.begin() + static_cast<std::ptrdiff_t>(taken));
      b.stamp = file_stamp(dir / kUsageFile);
      b.failed = false;
    } else {
      b.failed = true;
    }
  }
  if (!st) log_warn(fmt::format("ai: usage not saved (kept for the next write): {}", st.error()));
  return st;
}

void UsageLog::run() {
  std::unique_lock lk(mu_);
  auto due = [&] {
    std::vector<fs::path> dirs;
    // Skipping failed folders keeps the loop from retrying a broken disk without pause.
    for (const auto& [dir, b] : books_)
      if (!b.pending.empty() && !b.failed && !b.writing) dirs.push_back(dir);
    return dirs;
  };
  while (true) {
    std::vector<fs::path> dirs;
    // The condition is checked before sleeping, so asks that arrived while the thread was busy are
    // found even though their notification met no waiter.
    wake_.wait(lk, [&] {
      dirs = due();
      return stopped_ || !dirs.empty();
    });
    if (stopped_) return;
    lk.unlock();
    for (const auto& d : dirs) (void)write_once(d);
    lk.lock();
  }
}

Status UsageLog::flush() {
  std::vector<fs::path> dirs;
  {
    std::lock_guard lk(mu_);
    for (const auto& [dir, b] : books_)
      if (!b.pending.empty()) dirs.push_back(dir);
  }
  Status first;
  // Tries every listed folder, failed ones included, and keeps the first error.
  for (const auto& d : dirs)
    if (auto st = write_once(d); !st && first) first = st;
  return first;
}

void UsageLog::stop() {
  {
    std::lock_guard lk(mu_);
    // Set under mu_, so a later record() sees it and starts no new thread while this one is
    // joined.
    stopped_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  (void)flush();
}

}  // namespace vantle::ai
