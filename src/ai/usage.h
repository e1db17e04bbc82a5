#pragma once
// ai-usage.json: requests, tokens and cost per local day, connection, model
// and feature; rows older than 400 days are dropped at the next write.
//
// An answered ask lands in an in-memory table at once (readers see it right
// away) and the file is rewritten by one background writer, so the ask does
// not wait for the disk. Asks that arrive while a write is under way go out
// together in the next one. A failed write keeps the asks and is tried again
// at the next write; stop() writes whatever is left.
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "util/atomic_write.h"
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

// One answered ask, as it is added to the table.
struct UsageAsk {
  config::AiConnection conn;
  std::string feature;
  std::uint64_t requests = 0;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::time_t now = 0;
};

ordered_json usage_row_json(const UsageRow& r);
// The file's text for these rows.
std::string usage_file_text(const std::vector<UsageRow>& rows);
// Rows of the file; anything unreadable gives an empty list.
std::vector<UsageRow> load_ai_usage(const std::filesystem::path& profile_dir);
// Adds one ask to the rows: prunes rows past 400 days, then merges into (or
// appends) the row of its day, connection, model and feature.
void apply_ai_usage(std::vector<UsageRow>& rows, const UsageAsk& ask);

// (priceIn × in + priceOut × out) / 1e6 when a price is set.
std::optional<double> ask_cost(const config::AiConnection& c, std::uint64_t input,
                               std::uint64_t output);

class UsageLog {
 public:
  using Writer = std::function<Status(const std::filesystem::path&, std::string_view)>;
  // `write` replaces the file; the atomic writer unless a test fails it on purpose.
  explicit UsageLog(Writer write = {});
  ~UsageLog();
  UsageLog(const UsageLog&) = delete;
  UsageLog& operator=(const UsageLog&) = delete;

  // Never fails and never waits for the disk.
  void record(const std::filesystem::path& profile_dir, UsageAsk ask);
  // The rows as the file holds them once every recorded ask is written.
  std::vector<UsageRow> rows(const std::filesystem::path& profile_dir);
  // Forgets the rows (also those not written yet) and deletes the file.
  Status clear(const std::filesystem::path& profile_dir);
  // Writes every folder's unwritten asks now and waits; the first failure.
  Status flush();
  // Ends the writer after a last flush. Later asks are written as they come.
  void stop();

 private:
  struct Book {
    bool loaded = false;
    std::vector<UsageRow> rows;
    std::deque<UsageAsk> pending;  // in rows, not yet in the file
    std::optional<FileStamp> stamp;
    bool writing = false;
    bool failed = false;  // the last write failed: wait for the next ask
  };
  Book& book(const std::filesystem::path& dir);  // loaded and current; mu_ held
  Status write_once(const std::filesystem::path& dir);
  void run();

  Writer write_;
  std::mutex file_mu_;  // one write or delete of a file at a time; taken before mu_
  std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::filesystem::path, Book> books_;
  std::thread thread_;
  bool stopping_ = false;
  bool stopped_ = false;
};

}  // namespace vantle::ai
