#pragma once
// The test builds' control channel, the same on every system (the Linux shell
// serves it on a Unix socket, the Windows shell on a named pipe): one JSON
// object a line in, one line back ({"ok": ...} or {"err": "..."}), from the
// same handler the page uses; {"subscribe":true} turns the connection into
// the stream of events the page receives; {"probe":"<what>"} answers
// shell-level facts; {"js":"<body>"} runs script in the page where there is one.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vantle::platform {

// One client's end, as the system's transport gives it.
class ControlConnection {
 public:
  virtual ~ControlConnection() = default;
  // Appends what arrived; false once the client is gone.
  virtual bool read_some(std::string& buf) = 0;
  virtual bool write_all(std::string_view bytes) = 0;
  // Checked while only events flow: the client hung up.
  virtual bool peer_gone() = 0;
};

class ControlHub {
 public:
  struct Hooks {
    // Called on the connection's thread; they hand the work to the UI thread.
    std::function<void(const std::string& cmd, const nlohmann::json& args, WebView::Reply)> command;
    std::function<void(const std::string& body, WebView::Reply)> script;  // may be empty
    std::function<nlohmann::json(const std::string& what)> probe;
  };
  // Any thread, never blocks.
  void broadcast(const std::string& event, const nlohmann::ordered_json& payload);
  // Answers the connection's lines until it ends.
  void serve(ControlConnection& c, const Hooks& hooks);

 private:
  struct Subscriber;
  void stream_events(ControlConnection& c);
  std::mutex mu_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
};

}  // namespace vantle::platform
