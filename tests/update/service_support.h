#pragma once
// What the service tests share: facts of a made-up running copy, a process
// launcher that records what it was asked to start, a loopback feed server.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/fake_host.h"
#include "support/loopback_tls.h"
#include "support/serving.h"
#include "update/service.h"

namespace vantle::test {

// Stands in for the platform's launcher. Only spawn does anything useful; the other calls report
// failure or nothing found.
class RecordingProcesses : public platform::Processes {
 public:
  Result<std::int64_t> spawn(const platform::SpawnSpec& spec) override {
    std::lock_guard lk(mu);
    // Recorded before the failure check, so a start that is made to fail still shows up in
    // `specs`.
    specs.push_back(spec);
    if (fail_with) return fail(*fail_with);
    return 4321;
  }
  Result<platform::RunOutput> run(const platform::SpawnSpec&, std::chrono::milliseconds,
                                  const std::string&) override {
    return fail("not here");
  }
  std::optional<std::string> find_on_path(const std::string&) override { return std::nullopt; }
  std::string gh_install_command() const override { return {}; }

  std::mutex mu;
  std::vector<platform::SpawnSpec> specs;
  std::optional<std::string> fail_with;
};

// Defaults describe a portable 1.4.2. Tests change fields before calling facts_for; later changes
// have no effect on Facts already made.
struct Copy {
  std::string version = "1.4.2";
  std::string kind = "portable";
  std::filesystem::path exe = "/opt/copy/Vantle";
  std::map<std::string, std::string> env = {{"HOME", "/home/u"}};
  std::string pubkey;
  std::string hex = "";  // fixed random text for update folders; empty: real random
};

// Starts from the real defaults and replaces what a test must control. The lambdas capture copies
// of the fields, so the result does not depend on `c` staying alive.
inline update::Facts facts_for(const Copy& c) {
  update::Facts f = update::default_facts();
  f.running_version = c.version;
  f.install_kind = [k = c.kind] { return k; };
  f.current_exe = [e = c.exe] { return Result<std::filesystem::path>(e); };
  // Looks only in the made-up map: a variable set in the real environment but not listed there
  // reads as unset.
  f.env = [env = c.env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  f.pubkey = [k = c.pubkey] { return k; };
  f.pid = [] { return 777LL; };
  f.platform = "linux-x86_64";
  // Short enough for tests to wait for the exit, yet long enough to look at the state before it
  // happens.
  f.exit_delay = std::chrono::milliseconds(50);
  // Small limits, 64 KiB for the manifest and 1 MiB for a download, so a test can exceed them with
  // little data.
  f.feed_get.max_bytes = 64 * 1024;
  f.download_get.max_bytes = 1 << 20;
  // The requested length is ignored, so `hex` must already be as long as the caller expects. The
  // same text comes back on each call, which also lets a test provoke a name collision.
  if (!c.hex.empty()) f.random_hex = [h = c.hex](std::size_t) { return h; };
  return f;
}

// A loopback update feed over https: the manifest at /updates/latest.json,
// files under /dl/. Either may trickle: one byte at a time, a gap apart.
class FeedServer {
 public:
  // Both routes are registered before serving_.start, so no request can arrive ahead of them.
  FeedServer() : srv_(loopback_cert().cert.c_str(), loopback_cert().key.c_str()) {
    srv_.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(mu_);
      ++manifest_hits;
      res.status = status_;
      answer(res, manifest_, "application/json", manifest_gap_);
    });
    srv_.Get(R"(/dl/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      // The captured part of the path is the key given to put(): /dl/a.tar.gz looks up "a.tar.gz".
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      answer(res, it->second, "application/octet-stream", file_gap_);
    });
    serving_.start(srv_);
  }
  // Runs before the members are destroyed, so a trickling response sees the flag and gives up
  // instead of holding up the server's stop for the rest of its body.
  ~FeedServer() { stopping_ = true; }
  std::string url(const std::string& path = "/updates/latest.json") const {
    return "https://127.0.0.1:" + std::to_string(serving_.port()) + path;
  }
  void set_manifest(std::string body, int status = 200) {
    // Body and status change under one lock, so a request never gets the new body with the old
    // status.
    std::lock_guard lk(mu_);
    manifest_ = std::move(body);
    status_ = status;
  }
  void put(const std::string& name, std::string bytes) {
    std::lock_guard lk(mu_);
    files_[name] = std::move(bytes);
  }
  void trickle_manifest(std::chrono::milliseconds gap) { manifest_gap_ = gap; }
  void trickle_files(std::chrono::milliseconds gap) { file_gap_ = gap; }
  std::atomic<int> manifest_hits{0};

 private:
  // Called with mu_ held. With no gap the body goes out as ordinary content; otherwise it is
  // handed over through a provider.
  void answer(httplib::Response& res, const std::string& body, const char* type,
              const std::atomic<std::chrono::milliseconds>& trickle_gap) {
    auto gap = trickle_gap.load();
    if (gap.count() == 0) {
      res.set_content(body, type);
      return;
    }
    res.set_content_provider(
        body.size(), type,
        [this, body, gap](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (stopping_) return false;
          std::this_thread::sleep_for(gap);
          // The library calls again with the next offset until the whole size is sent. A 100-byte
          // body with a 10 ms gap therefore takes at least a second.
          return sink.write(body.data() + offset, 1);
        });
  }
  httplib::SSLServer srv_;
  std::mutex mu_;
  std::string manifest_ = "{}";
  int status_ = 200;
  std::map<std::string, std::string> files_;
  std::atomic<std::chrono::milliseconds> manifest_gap_{std::chrono::milliseconds(0)};
  std::atomic<std::chrono::milliseconds> file_gap_{std::chrono::milliseconds(0)};
  std::atomic<bool> stopping_{false};
  Serving serving_;  // last: stops before what the routes use goes
};

// Waits up to `limit` for `pred`.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, so a condition met during the final sleep still counts, and
  // a zero limit still checks once.
  return pred();
}

}  // namespace vantle::test
