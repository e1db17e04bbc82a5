#pragma once
// ai-usage.json: requests, tokens and cost per local day, connection, model
// and feature; rows older than 400 days are dropped at the next write. Every
// read and write holds the usage lock.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::ai {

inline constexpr const char* kUsageFile = "ai-usage.json";

struct UsageRow {
  std::string day;
  std::string conn;
  std::string name;
  std::string model;
  std::string feature;
  std::uint64_t requests = 0;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  double cost = 0;
  std::string currency;
  bool operator==(const UsageRow&) const = default;
};

std::mutex& usage_lock();

ordered_json usage_row_json(const UsageRow& r);
// Rows of the file; anything unreadable gives an empty list. The caller holds the lock.
std::vector<UsageRow> load_ai_usage(const std::filesystem::path& profile_dir);
// Never fails; a file that cannot be written keeps its old content.
void record_ai_usage(const std::filesystem::path& profile_dir, const config::AiConnection& c,
                     const std::string& feature, std::uint64_t requests, std::uint64_t input,
                     std::uint64_t output, std::time_t now);
Status clear_ai_usage(const std::filesystem::path& profile_dir);

// (priceIn × in + priceOut × out) / 1e6 when a price is set.
std::optional<double> ask_cost(const config::AiConnection& c, std::uint64_t input,
                               std::uint64_t output);

}  // namespace vantle::ai
