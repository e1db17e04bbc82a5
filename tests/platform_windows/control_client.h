#pragma once
// A client of the test builds' control pipe: JSON lines out, lines back, and
// the stream of events the page would receive.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace vantle::test::win {

using namespace std::chrono_literals;

// One connection to the program's control pipe: a JSON line out, one back.
class Pipe {
 public:
  // Retries while the program is still starting.
  explicit Pipe(const std::wstring& name, std::chrono::milliseconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      h_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
      if (h_ != INVALID_HANDLE_VALUE) return;
      if (std::chrono::steady_clock::now() > end) return;
      if (GetLastError() == ERROR_PIPE_BUSY)
        WaitNamedPipeW(name.c_str(), 1000);
      else
        Sleep(100);
    }
  }
  ~Pipe() {
    if (ok()) CloseHandle(h_);
  }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  bool send(const nlohmann::json& j) {
    std::string line = j.dump() + "\n";
    DWORD wrote = 0;
    return WriteFile(h_, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr) &&
           wrote == line.size();
  }
  // The next line, or nullopt when the pipe ended.
  std::optional<nlohmann::json> read() {
    while (true) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return nlohmann::json::parse(line, nullptr, false);
      }
      char chunk[4096];
      DWORD got = 0;
      if (!ReadFile(h_, chunk, sizeof chunk, &got, nullptr) || got == 0) return std::nullopt;
      buf_.append(chunk, got);
    }
  }
  nlohmann::json call(const std::string& cmd,
                      const nlohmann::json& args = nlohmann::json::object()) {
    if (!send({{"cmd", cmd}, {"args", args}})) return nlohmann::json{{"err", "pipe write failed"}};
    return read().value_or(nlohmann::json{{"err", "pipe closed"}});
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::string buf_;
};

// The events the page would receive, collected on a thread of their own
// (it ends when the program closes its end of the pipe).
class Events {
 public:
  explicit Events(const std::wstring& name) : s_(std::make_shared<State>(name)) {
    if (!s_->pipe.ok() || !s_->pipe.send({{"subscribe", true}})) return;
    if (s_->pipe.read() != nlohmann::json{{"ok", nullptr}}) return;
    subscribed_ = true;
    std::thread([s = s_] {
      while (auto line = s->pipe.read()) {
        std::lock_guard lk(s->mu);
        s->seen.push_back(std::move(*line));
        s->cv.notify_all();
      }
    }).detach();
  }
  bool subscribed() const { return subscribed_; }
  // The payload of the first event of that name, once it came.
  std::optional<nlohmann::json> wait_for(const std::string& name,
                                         std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(s_->mu);
    std::optional<nlohmann::json> payload;
    s_->cv.wait_for(lk, limit, [&] {
      for (auto& e : s_->seen)
        if (e.value("event", "") == name) payload = e.value("payload", nlohmann::json());
      return payload.has_value();
    });
    return payload;
  }

 private:
  struct State {
    explicit State(const std::wstring& name) : pipe(name) {}
    Pipe pipe;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<nlohmann::json> seen;
  };
  std::shared_ptr<State> s_;
  bool subscribed_ = false;
};

}  // namespace vantle::test::win
