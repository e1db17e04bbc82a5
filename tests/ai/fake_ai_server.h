#pragma once
// A loopback AI service for tests and the bench: plain http on 127.0.0.1 with
// a free port. It records every request (method, target, headers, exact body)
// and answers from a queue of canned replies, or from a handler.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle::test {

struct AiRequest {
  std::string method;
  std::string path;
  std::string target;                               // path and query as sent
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(const std::string& lower_name) const;
};

struct Canned {
  Canned(int status_ = 200, std::string body_ = {}, std::string content_type_ = "application/json",
         int delay_ms_ = 0, std::map<std::string, std::string> headers_ = {})
      : status(status_),
        body(std::move(body_)),
        content_type(std::move(content_type_)),
        delay_ms(delay_ms_),
        headers(std::move(headers_)) {}
  int status;
  std::string body;
  std::string content_type;
  int delay_ms;  // before the status line
  std::map<std::string, std::string> headers;
};

class FakeAiServer {
 public:
  FakeAiServer();
  ~FakeAiServer();
  FakeAiServer(const FakeAiServer&) = delete;
  FakeAiServer& operator=(const FakeAiServer&) = delete;

  std::string base() const;  // "http://127.0.0.1:<port>"
  int port() const;
  void push(Canned reply);  // answered in order; an empty queue asks the handler
  void set_handler(std::function<Canned(const AiRequest&)> handler);
  std::vector<AiRequest> requests() const;
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Canned answers of the two styles.
std::string completions_answer(const std::string& text, int prompt_tokens = 10,
                               int completion_tokens = 5, const std::string& tool_calls_json = "");
std::string messages_answer(const std::string& content_json, int input_tokens = 10,
                            int output_tokens = 5);

}  // namespace vantle::test
