// Times one ask (three chat requests: two tool rounds and the answer, the
// tools reading real record files, usage recorded) against an instant
// loopback service, beside its floor measured in the same run: the same
// three HTTP exchanges (same bodies and headers) made with plain libcurl.
// Medians of interleaved rounds, with min and max; the data folder is a temp
// folder.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ai/ask.h"
#include "ai/usage.h"
#include "fake_ai_server.h"
#include "records/snippets.h"
#include "records/tasks.h"
#include "util/json.h"

using namespace vantle;
namespace fs = std::filesystem;

namespace {

struct Stats {
  double median, min, max;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

double time_ms(const std::function<void()>& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Each round runs every body once, the order turning from round to round, so
// a change of load on the shared machine falls on all of them alike.
std::vector<std::vector<double>> interleaved(int runs,
                                             const std::vector<std::function<void()>>& bodies) {
  std::vector<std::vector<double>> ms(bodies.size());
  for (int r = 0; r < runs; ++r)
    for (std::size_t k = 0; k < bodies.size(); ++k) {
      std::size_t i = (k + static_cast<std::size_t>(r)) % bodies.size();
      ms[i].push_back(time_ms(bodies[i]));
    }
  return ms;
}

Stats measure(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    body();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

// Round 1 asks for tasks, round 2 for snippets, then the answer.
test::Canned reply_for(const test::AiRequest& r) {
  std::size_t rounds = 0;
  for (std::size_t p = r.body.find("\"role\":\"tool\""); p != std::string::npos;
       p = r.body.find("\"role\":\"tool\"", p + 1))
    ++rounds;
  if (rounds == 0)
    return {
        200,
        test::completions_answer(
            "", 900, 30,
            R"([{"id":"a","type":"function","function":{"name":"list_tasks","arguments":"{\"filter\":\"open\"}"}}])")};
  if (rounds == 1)
    return {
        200,
        test::completions_answer(
            "", 1500, 30,
            R"([{"id":"b","type":"function","function":{"name":"search_snippets","arguments":"{\"query\":\"git\"}"}}])")};
  return {200, test::completions_answer("You have 40 open tasks and 20 git snippets.", 2500, 60)};
}

size_t discard(char*, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(static_cast<std::size_t>(size * n), ' ');
  return size * n;
}

void plain_post(const std::string& url, const std::string& body) {
  CURL* h = curl_easy_init();
  std::string out;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  fs::path dir = fs::temp_directory_path() / ("vantle-bench-ai-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<records::Task> tasks;
  for (int i = 0; i < 40; ++i) {
    records::Task t;
    t.text = "Task number " + std::to_string(i) + " about the build server";
    t.created = 1;
    if (i % 2) t.due = 1'750'000'000'000 + i * 3'600'000LL;
    tasks.push_back(t);
  }
  (void)records::save_tasks_file(dir / "tasks.json", tasks);
  std::vector<records::Snippet> snippets;
  for (int i = 0; i < 20; ++i) {
    records::Snippet s;
    s.group = "git";
    s.title = "git snippet " + std::to_string(i);
    s.text = "git log --oneline -n " + std::to_string(i);
    snippets.push_back(s);
  }
  (void)records::save_snippets_file(dir / "snippets.json", snippets);

  test::FakeAiServer server;
  server.set_handler(reply_for);
  config::AiConnection conn{"bench", "Bench", "openai", server.base() + "/v1", "m", 1, 2, "$"};
  ai::UsageLog usage_log;
  ai::AskEnv env;
  env.profile_dir = dir;
  env.usage = &usage_log;
  env.data.profile_dir = dir;
  env.data.tasks_file = dir / "tasks.json";
  env.data.snippets_file = dir / "snippets.json";
  env.data.hosts = [] { return std::vector<records::Host>{}; };
  ai::AskReq req{"What is open and which git snippets do I have?", std::nullopt, std::nullopt, true,
                 std::nullopt};

  // One ask to learn the exact bodies the floor sends.
  if (auto r = ai::run_ask(env, req, conn); !r) {
    std::fprintf(stderr, "ask failed: %s\n", r.error().c_str());
    return 1;
  }
  auto seen = server.requests();
  if (seen.size() != 3) {
    std::fprintf(stderr, "expected 3 requests, saw %zu\n", seen.size());
    return 1;
  }
  std::string url = server.base() + "/v1/chat/completions";
  std::printf("request bodies: %zu + %zu + %zu bytes\n", seen[0].body.size(), seen[1].body.size(),
              seen[2].body.size());

  for (int warm = 0; warm < 20; ++warm) {
    (void)ai::run_ask(env, req, conn);
    for (const auto& r : seen) plain_post(url, r.body);
  }
  // The ask, its floor and (where the difference goes) our HTTP client alone
  // for the same three exchanges, in interleaved rounds.
  auto rounds = interleaved(
      runs,
      {[&] { (void)ai::run_ask(env, req, conn); },
       [&] {
         for (const auto& r : seen) plain_post(url, r.body);
       },
       [&] {
         for (const auto& r : seen) {
           ai::HttpRequest q;
           q.url = url;
           q.headers = {{"Authorization", "Bearer sk-bench"}, {"Content-Type", "application/json"}};
           q.body = r.body;
           (void)ai::perform(ai::new_http_agent(300), q);
         }
       }});
  std::vector<double> ratios;
  for (std::size_t i = 0; i < rounds[0].size(); ++i) ratios.push_back(rounds[0][i] / rounds[1][i]);
  Stats ours = stats(rounds[0]);
  Stats floor = stats(rounds[1]);
  Stats client = stats(rounds[2]);
  Stats ratio = stats(ratios);
  std::vector<std::string> proposals;
  Stats tools = measure(runs, [&] {
    (void)ai::run_ai_tool(env.data, {"a", "list_tasks", json{{"filter", "open"}}}, proposals);
    (void)ai::run_ai_tool(env.data, {"b", "search_snippets", json{{"query", "git"}}}, proposals);
  });
  // On the ask's path: the ask added to the in-memory table (the file is
  // written by the background writer).
  ai::UsageLog quiet([](const fs::path&, std::string_view) -> Status { return {}; });
  fs::path quiet_dir = dir / "quiet";
  fs::create_directories(quiet_dir);
  Stats usage = measure(runs, [&] {
    quiet.record(quiet_dir, ai::UsageAsk{conn, "ask", 3, 4900, 120, std::time(nullptr)});
  });
  // Off the path: one write of the file (atomic writer with fsync).
  Stats usage_write = measure(runs, [&] {
    usage_log.record(dir, ai::UsageAsk{conn, "ask", 3, 4900, 120, std::time(nullptr)});
    (void)usage_log.flush();
  });
  std::printf("  our HTTP client, same 3 exchanges: median %.3f ms\n", client.median);
  std::printf("  the two tool calls:                median %.3f ms\n", tools.median);
  std::printf("  usage into the table (on the path): median %.3f ms\n", usage.median);
  std::printf("  usage file write (background):     median %.3f ms\n", usage_write.median);
  std::printf("ask, 2 tool rounds (3 requests):  median %.3f ms  (min %.3f, max %.3f)\n",
              ours.median, ours.min, ours.max);
  std::printf("plain libcurl, same 3 exchanges:   median %.3f ms  (min %.3f, max %.3f)\n",
              floor.median, floor.min, floor.max);
  std::printf("ratio of the medians (goal <= 1.2x): %.2fx\n", ours.median / floor.median);
  std::printf("median of the per-round ratios:      %.2fx  (min %.2f, max %.2f)\n", ratio.median,
              ratio.min, ratio.max);
  fs::remove_all(dir);
  return 0;
}
