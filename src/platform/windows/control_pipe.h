#pragma once
// Test builds only (VANTLE_TEST_HOOKS): the control channel on Windows
// (platform/control_channel.h) over a named pipe, the name
// VANTLE_CONTROL_SOCKET gives ("\\.\pipe\..."); only this user may open it,
// and only from this machine.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/control_channel.h"

namespace vantle::win {

class ControlPipe {
 public:
  using Handler = std::function<void(const std::string& cmd, const nlohmann::json& args,
                                     platform::WebView::Reply reply)>;
  using Probe = std::function<nlohmann::json(const std::string& what)>;
  // `handler` runs on the UI thread of `ui`; `probe` on the connection's thread.
  ControlPipe(platform::UiLoop& ui, Handler handler, Probe probe);
  Status start(const std::string& name);
  void broadcast(const std::string& event, const nlohmann::ordered_json& payload);  // never blocks

 private:
  void serve(void* pipe);
  platform::UiLoop& ui_;
  Handler handler_;
  Probe probe_;
  std::wstring name_;
  platform::ControlHub hub_;
};

}  // namespace vantle::win
