// A first full sync of 10,000 tasks onto a fresh device, and the steady
// pass after one edit, against the loopback service (time per pass, request
// and answer bytes as counters), beside sealing and opening the same
// records alone (together and each on its own).
// Run: bench_sync --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "records/tasks.h"
#include "support/fake_host.h"
#include "support/sync_server.h"
#include "sync/engine.h"
#include "sync/session.h"
#include "util/log.h"

namespace {

using namespace vantle;
using namespace vantle::sync;
namespace fs = std::filesystem;

// Times passes of the sync engine against a test server in the same process, and the sealing and
// opening of the same tasks with no server. The two pass benchmarks share one World, built on
// first use: its device A registers the account and runs a first pass with the full task list.
// Fresh devices then sync from that account, while the steady benchmark keeps editing device A's
// file, so its changes stay for whatever runs later. The seal and open benchmarks build their own
// task lists and do not touch the World.
constexpr int kRecords = 10'000;
constexpr const char* kEmail = "bench@example.com";

// Every device gets this same fixed key in its session data, so that records sealed on one can be
// opened on another.
Key32 vault() {
  Key32 k;
  k.bytes.fill(0x42);
  return k;
}

// One client with its own host directory. The state file, session data and account folder are all
// in place, and the profile directory is set, before the service and engine are built on them.
// Devices of one account get the same folder name, since it comes from server and email, but under
// different host directories.
struct Device {
  Device(const std::string& server, const std::string& token, const std::string& id) {
    unsetenv("VANTLE_DATA_DIR");
    // Doubled braces are fmt's escape for a single one; the id devB gives {"deviceId": "devB"}.
    test::write_file(host.dir / "state.json", fmt::format(R"({{"deviceId": "{}"}})", id));
    (void)write_session_data(&host.fp.credentials,
                             SessionData{server, kEmail, token, base64_encode(vault().data(), 32)});
    folder = host.dir / "accounts" / config::account_folder_id(server, kEmail);
    fs::create_directories(folder);
    host.set_profile_dir(folder);
    svc = std::make_unique<SyncService>(host);
    engine = std::make_unique<SyncEngine>(*svc);
  }
  // Members are destroyed in reverse order: engine, then service, then host. Keep this order, as
  // each is constructed from the one before it.
  test::FakeHost host;
  fs::path folder;
  std::unique_ptr<SyncService> svc;
  std::unique_ptr<SyncEngine> engine;
};

std::vector<records::Task> make_tasks() {
  std::vector<records::Task> list(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    list[i].text = fmt::format("task number {} with a little text to carry", i);
    // Creation times are one millisecond apart, so no two tasks share one.
    list[i].created = 1'700'000'000'000 + i;
  }
  // Only text and created are set above; the sealing benchmarks read meta.id and meta.updated from
  // the list after this call.
  records::normalize_tasks(list);
  return list;
}

struct World {
  World() {
    // Replaces the log sink with one that drops everything, so that writing log lines does not
    // enter the timings.
    set_log_sink([](std::string_view, std::string_view) {});
    Kdf kdf{"argon2id", "AAAAAAAAAAAAAAAAAAAAAA==", 65536, 3, 1};
    auto client = sync_http_agent(server.url(), std::nullopt).value();
    // Registration comes before device A is built, because the device needs the token it returns.
    token_a = register_account(
                  client, {kEmail, "auth", kdf, "v", kdf, "r", "rv", {"devA", "A"}, std::nullopt})
                  .value()
                  .token;
    a = std::make_unique<Device>(server.url(), token_a, "devA");
    (void)records::save_tasks_file(a->folder / "tasks.json", make_tasks());
    // The task file has to be written before this pass, and the device constructed before the
    // file, since the constructor creates the folder.
    a->engine->run_pass();
  }
  std::string new_token(const std::string& dev) {
    auto client = sync_http_agent(server.url(), std::nullopt).value();
    return login(client, {kEmail, "auth", {dev, dev}}).value().token;
  }
  // First is the size of the recorded sync request bodies, second the size of the account's stored
  // changes dumped as JSON. The second is what the server keeps, not what it answered;
  // answer_bytes gives that.
  std::pair<std::size_t, std::size_t> bytes() {
    std::size_t up = 0, down = 0;
    for (const auto& r : server.requests_to("/v1/sync")) up += r.body.size();
    for (const auto& c : server.stored_changes(kEmail)) down += c.dump().size();
    return {up, down};
  }
  std::size_t answer_bytes() { return server.answer_bytes_to("/v1/sync"); }
  test::SyncServer server;
  std::string token_a;
  std::unique_ptr<Device> a;
};

World& world() {
  // Built by the first benchmark that asks, ahead of its timed loop, and never deleted, so no
  // teardown runs at exit.
  static World* w = new World;
  return *w;
}

void BM_FirstFullSync(benchmark::State& state) {
  World& w = world();
  int n = 0;
  std::size_t up = 0, down = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each login uses a new name (devB0, devB1 and so on) while the device id stays devB. The
    // directory is new each time, so every pass starts without local tasks.
    auto b =
        std::make_unique<Device>(w.server.url(), w.new_token(fmt::format("devB{}", n++)), "devB");
    w.server.clear_requests();
    state.ResumeTiming();
    auto out = b->engine->run_pass();
    state.PauseTiming();
    if (out.error) state.SkipWithError(out.error->c_str());
    up = w.bytes().first;
    down = w.answer_bytes();
    // The device is destroyed while the clock is paused, so its cleanup is not counted.
    b.reset();
    state.ResumeTiming();
  }
  // up and down are overwritten in each iteration, so the counters show the last pass, not a sum
  // or an average.
  state.counters["request_bytes"] = static_cast<double>(up);
  state.counters["answer_bytes"] = static_cast<double>(down);
  state.counters["stored_bytes"] = static_cast<double>(w.bytes().second);
}
BENCHMARK(BM_FirstFullSync)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SteadyPassAfterOneEdit(benchmark::State& state) {
  World& w = world();
  int i = 0;
  std::size_t up = 0, down = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The lock covers the whole load, edit and save, and is released at the end of this block,
      // before the pass starts.
      std::lock_guard lk(records::record_store_lock());
      auto list = records::load_tasks_file(w.a->folder / "tasks.json").value();
      // Each iteration edits the next position in the list. i restarts at 0 with every repetition
      // while the file persists, so positions 0 to 4 are edited again and texts keep growing.
      list[static_cast<std::size_t>(i++ % kRecords)].text += " edited";
      records::normalize_tasks(list);
      (void)records::save_tasks_file(w.a->folder / "tasks.json", list);
    }
    w.server.clear_requests();
    state.ResumeTiming();
    auto out = w.a->engine->run_pass();
    state.PauseTiming();
    if (out.error) state.SkipWithError(out.error->c_str());
    up = w.bytes().first;
    down = w.answer_bytes();
    state.ResumeTiming();
  }
  state.counters["request_bytes"] = static_cast<double>(up);
  state.counters["answer_bytes"] = static_cast<double>(down);
}
BENCHMARK(BM_SteadyPassAfterOneEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SealAndOpenAlone(benchmark::State& state) {
  auto tasks = make_tasks();
  Key32 k = vault();
  for (auto _ : state) {
    for (const auto& t : tasks) {
      json rec(records::task_to_json_value(t));
      // Sealed as devA and opened below as devB, as when one device receives another's change. The
      // JSON conversion and envelope text are part of the measured time.
      std::string blob = seal_envelope(k, "tasks", t.meta.id, envelope_text("tasks", rec, "devA"));
      Change c{"tasks", t.meta.id, t.meta.updated, false, blob, "devA", std::nullopt, 1};
      benchmark::DoNotOptimize(open_incoming(k, c, "devB"));
    }
  }
}
BENCHMARK(BM_SealAndOpenAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two halves of the above on their own: what a first upload of these
// records must seal, and what a first download must open.
void BM_SealAlone(benchmark::State& state) {
  auto tasks = make_tasks();
  Key32 k = vault();
  for (auto _ : state)
    for (const auto& t : tasks) {
      json rec(records::task_to_json_value(t));
      benchmark::DoNotOptimize(
          seal_envelope(k, "tasks", t.meta.id, envelope_text("tasks", rec, "devA")));
    }
}
BENCHMARK(BM_SealAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// All sealing happens before the loop, so only opening is timed, over the same blobs in each
// iteration.
void BM_OpenAlone(benchmark::State& state) {
  auto tasks = make_tasks();
  Key32 k = vault();
  std::vector<Change> sealed;
  for (const auto& t : tasks) {
    json rec(records::task_to_json_value(t));
    std::string blob = seal_envelope(k, "tasks", t.meta.id, envelope_text("tasks", rec, "devA"));
    sealed.push_back(
        Change{"tasks", t.meta.id, t.meta.updated, false, blob, "devA", std::nullopt, 1});
  }
  for (auto _ : state)
    for (const auto& c : sealed) benchmark::DoNotOptimize(open_incoming(k, c, "devB"));
}
BENCHMARK(BM_OpenAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
