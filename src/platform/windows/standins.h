#pragma once
// What the Windows shell cannot back with the system here: the page host
// (no WebView2 SDK or runtime) and text recognition (Windows.Media.Ocr is a
// WinRT engine). Each answers a clear error instead of pretending it worked.
#include <functional>
#include <mutex>

#include "platform/platform.h"

namespace vantle::win {

// The text of a refusal: what is missing, and that the Windows build lacks it.
std::string not_built(const std::string& what);

// Keeps the core's command handler and drops the page's events; the test
// builds' control channel drives the handler and receives the events.
class StandinWebView final : public platform::WebView {
 public:
  using EventSink = std::function<void(const std::string&, const nlohmann::ordered_json&)>;
  void set_command_handler(CommandHandler h) override;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  void reload() override {}
  void on_process_failed(std::function<void()>) override {}
  void set_memory_saving(bool) override {}
  // No page loads anything: there is nothing to allow.
  Status allow_asset_dir(const std::filesystem::path&) override { return {}; }

  // Runs a command as if the page had sent it (UI thread).
  void handle_command(const std::string& cmd, const nlohmann::json& args, Reply reply);
  // Where events go besides nowhere (never blocks).
  void set_event_sink(EventSink sink);

 private:
  std::mutex mu_;
  CommandHandler handler_;
  EventSink sink_;
};

class StandinOcr final : public platform::Ocr {
 public:
  bool supports(const std::string&) override { return false; }
  std::optional<int> max_image_dimension() override { return std::nullopt; }
  Result<std::vector<platform::OcrLine>> recognize(const std::string&, const std::uint8_t*, int,
                                                   int) override;
};

}  // namespace vantle::win
