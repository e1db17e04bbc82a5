/*
 * Plays the AI service for tests on a loopback HTTP server. A GET or POST to any path reaches
 * Impl::serve, which records the request and then answers with the oldest queued reply, else with
 * what the handler returns, else with a fixed 500. The test and the server's threads share the
 * queue, the handler and the record, so one mutex guards them. Two free functions build the JSON
 * of a successful answer in either API style.
 */
#include "fake_ai_server.h"

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "support/serving.h"

namespace vantle::test {

// lower_name must be in lower case, because serve stores the names that way. An absent header
// gives nullopt, which differs from an empty one.
std::optional<std::string> AiRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

struct FakeAiServer::Impl {
  httplib::Server http;
  mutable std::mutex mu;
  std::deque<Canned> queue;
  std::function<Canned(const AiRequest&)> handler;
  std::vector<AiRequest> seen;

  void serve(const httplib::Request& req, httplib::Response& res) {
    AiRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) {
      std::string low = k;
      // tolower is undefined for negative values, hence the cast to unsigned char first.
      for (auto& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // httplib adds these entries itself to describe the connection; the client did not send
      // them.
      if (low == "remote_addr" || low == "remote_port" || low == "local_addr" ||
          low == "local_port")
        continue;
      r.headers.emplace(low, v);
    }
    r.body = req.body;
    Canned reply;
    {
      std::unique_lock lk(mu);
      // Recorded before a reply is chosen, so a test can see the request while its reply is still
      // delayed.
      seen.push_back(r);
      if (!queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
      } else if (handler) {
        // Copied and called without the lock, so a handler may itself call push or requests
        // without a deadlock.
        auto h = handler;
        lk.unlock();
        reply = h(r);
      } else {
        reply = Canned{500, R"({"error":{"message":"no canned reply"}})"};
      }
    }
    // Sleeps after the lock is released, so a slow reply holds up only its own thread.
    if (reply.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.content_type);
  }
  Serving serving;  // last: stops before the rest goes
};

FakeAiServer::FakeAiServer() : impl_(std::make_unique<Impl>()) {
  auto* d = impl_.get();
  // Captures the Impl and not the FakeAiServer; it is on the heap, so its address stays fixed.
  auto all = [d](const httplib::Request& req, httplib::Response& res) { d->serve(req, res); };
  d->http.Get(".*", all);
  d->http.Post(".*", all);
  d->http.set_payload_max_length(64u * 1024 * 1024);
  // With eight threads, other requests are still answered during a delayed one. httplib takes
  // ownership of the pool.
  d->http.new_task_queue = [] { return new httplib::ThreadPool(8); };
  d->serving.start(d->http);
}

FakeAiServer::~FakeAiServer() = default;

std::string FakeAiServer::base() const {
  return impl_->serving.url();
}
int FakeAiServer::port() const {
  return impl_->serving.port();
}

void FakeAiServer::push(Canned reply) {
  std::lock_guard lk(impl_->mu);
  impl_->queue.push_back(std::move(reply));
}

void FakeAiServer::set_handler(std::function<Canned(const AiRequest&)> handler) {
  std::lock_guard lk(impl_->mu);
  impl_->handler = std::move(handler);
}

std::vector<AiRequest> FakeAiServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->seen;
}

// The handler stays set; only the record and the queued replies go.
void FakeAiServer::clear() {
  std::lock_guard lk(impl_->mu);
  impl_->seen.clear();
  impl_->queue.clear();
}

std::string completions_answer(const std::string& text, int prompt_tokens, int completion_tokens,
                               const std::string& tool_calls_json) {
  // text is put between quotes without escaping, so it must already be valid inside a JSON string.
  // Content is null only when text is empty and tool calls are given.
  std::string msg =
      R"({"role":"assistant","content":)" +
      (text.empty() && !tool_calls_json.empty() ? std::string("null") : "\"" + text + "\"");
  if (!tool_calls_json.empty()) msg += R"(,"tool_calls":)" + tool_calls_json;
  msg += "}";
  return R"({"id":"x","object":"chat.completion","choices":[{"index":0,"message":)" + msg +
         R"(,"finish_reason":"stop"}],"usage":{"prompt_tokens":)" + std::to_string(prompt_tokens) +
         R"(,"completion_tokens":)" + std::to_string(completion_tokens) + "}}";
}

// content_json is inserted as it is and has to be a complete JSON list of content blocks.
std::string messages_answer(const std::string& content_json, int input_tokens, int output_tokens) {
  return R"({"id":"msg_1","type":"message","role":"assistant","content":)" + content_json +
         R"(,"stop_reason":"end_turn","usage":{"input_tokens":)" + std::to_string(input_tokens) +
         R"(,"output_tokens":)" + std::to_string(output_tokens) + "}}";
}

}  // namespace vantle::test
