#include "platform/control_channel.h"

#include <chrono>
#include <condition_variable>

#include "util/handoff.h"

namespace vantle::platform {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Lines keep the key order of the answers and events they carry.
std::string line_of(const ordered_json& v) {
  return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// Runs one call and waits for its answer as a line.
std::string answer_of(const std::function<void(WebView::Reply)>& call,
                      std::chrono::milliseconds limit, const char* late) {
  auto done = std::make_shared<Handoff<Result<ordered_json>>>();
  call([done](Result<ordered_json> r) { done->set(std::move(r)); });
  auto r = done->wait_for(limit);
  if (!r) return line_of(ordered_json{{"err", late}});
  return line_of(*r ? ordered_json{{"ok", **r}} : ordered_json{{"err", r->error()}});
}

}  // namespace

struct ControlHub::Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> lines;
};

void ControlHub::broadcast(const std::string& event, const ordered_json& payload) {
  std::string line = line_of(ordered_json{{"event", event}, {"payload", payload}});
  std::lock_guard lk(mu_);
  for (auto& s : subs_) {
    std::lock_guard sl(s->mu);
    s->lines.push_back(line);
    s->cv.notify_one();
  }
}

void ControlHub::stream_events(ControlConnection& c) {
  auto sub = std::make_shared<Subscriber>();
  {
    std::lock_guard lk(mu_);
    subs_.push_back(sub);
  }
  bool alive = c.write_all(line_of(json{{"ok", nullptr}}));
  while (alive) {
    std::deque<std::string> out;
    {
      std::unique_lock sl(sub->mu);
      sub->cv.wait_for(sl, std::chrono::milliseconds(200), [&] { return !sub->lines.empty(); });
      out.swap(sub->lines);
    }
    for (auto& l : out)
      if (!(alive = c.write_all(l))) break;
    if (alive && c.peer_gone()) alive = false;
  }
  std::lock_guard lk(mu_);
  std::erase(subs_, sub);
}

void ControlHub::serve(ControlConnection& c, const Hooks& hooks) {
  std::string buf;
  auto next_line = [&](std::string& line) -> bool {
    while (true) {
      if (auto nl = buf.find('\n'); nl != std::string::npos) {
        line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      if (!c.read_some(buf)) return false;
    }
  };
  std::string line;
  while (next_line(line)) {
    if (line.empty()) continue;
    json req = json::parse(line, nullptr, false);
    std::string out;
    if (!req.is_object()) {
      out = line_of(json{{"err", "expected one JSON object per line"}});
    } else if (req.value("subscribe", false) == true) {
      stream_events(c);
      return;
    } else if (req.contains("js") && req["js"].is_string() && hooks.script) {
      std::string body = req["js"].get<std::string>();
      out = answer_of([&](WebView::Reply r) { hooks.script(body, std::move(r)); },
                      std::chrono::seconds(30), "no answer");
    } else if (req.contains("probe") && req["probe"].is_string()) {
      json answer = hooks.probe ? hooks.probe(req["probe"].get<std::string>()) : json(nullptr);
      out = line_of(json{{"ok", answer}});
    } else if (!req.contains("cmd") || !req["cmd"].is_string()) {
      out = line_of(json{{"err", "missing \"cmd\""}});
    } else {
      std::string cmd = req["cmd"].get<std::string>();
      json args = req.contains("args") && !req["args"].is_null() ? req["args"] : json::object();
      out = answer_of([&](WebView::Reply r) { hooks.command(cmd, args, std::move(r)); },
                      std::chrono::minutes(5), "no answer within 5 minutes");
    }
    if (!c.write_all(out)) return;
  }
}

}  // namespace vantle::platform
