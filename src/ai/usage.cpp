#include "ai/usage.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "records/unicode.h"
#include "util/atomic_write.h"

namespace vantle::ai {

namespace fs = std::filesystem;

std::mutex& usage_lock() {
  static std::mutex m;
  return m;
}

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

bool read_row(const json& v, UsageRow& r) {
  if (!v.is_object()) return false;
  for (const auto& [k, val] : v.items()) {
    auto text = [&](std::string& dst) {
      if (!val.is_string()) return false;
      dst = val.get<std::string>();
      return true;
    };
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

std::string local_day(std::time_t t, int minus_days) {
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_mday -= minus_days;
  tm.tm_hour = 12;  // clear of any DST edge
  tm.tm_isdst = -1;
  std::time_t back = std::mktime(&tm);
  std::tm out{};
  localtime_r(&back, &out);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &out);
  return std::string(buf, n);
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
  if (!(c.priceIn > 0 || c.priceOut > 0)) return std::nullopt;
  return (c.priceIn * static_cast<double>(input) + c.priceOut * static_cast<double>(output)) /
         1'000'000.0;
}

void record_ai_usage(const fs::path& profile_dir, const config::AiConnection& c,
                     const std::string& feature, std::uint64_t requests, std::uint64_t input,
                     std::uint64_t output, std::time_t now) {
  std::lock_guard lk(usage_lock());
  std::string today = local_day(now, 0);
  std::string cutoff = local_day(now, 400);
  auto rows = load_ai_usage(profile_dir);
  std::erase_if(rows, [&](const UsageRow& r) { return r.day < cutoff; });
  std::string model = records::trim_unicode(c.model);
  auto it = std::find_if(rows.begin(), rows.end(), [&](const UsageRow& r) {
    return r.day == today && r.conn == c.id && r.model == model && r.feature == feature;
  });
  if (it == rows.end()) {
    UsageRow r;
    r.day = today;
    r.conn = c.id;
    r.model = model;
    r.feature = feature;
    rows.push_back(std::move(r));
    it = rows.end() - 1;
  }
  it->name = c.name;
  it->requests += requests;
  it->input += input;
  it->output += output;
  if (auto cost = ask_cost(c, input, output)) {
    it->cost += *cost;
    it->currency = c.currency;
  }
  ordered_json arr = ordered_json::array();
  for (const auto& r : rows) arr.push_back(usage_row_json(r));
  (void)atomic_write(profile_dir / kUsageFile, json_pretty(arr));
}

Status clear_ai_usage(const fs::path& profile_dir) {
  std::lock_guard lk(usage_lock());
  std::error_code ec;
  fs::remove(profile_dir / kUsageFile, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace vantle::ai
