#pragma once
// The X11 CLIPBOARD on a connection and thread of its own (GTK's clipboard
// only works on the UI thread). It owns the selection for our writes, serves
// every type we put there (INCR for large ones), reads other owners' types
// (INCR too) and counts changes: XFixes reports other owners, our own writes
// count themselves.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "util/result.h"

namespace vantle::shell {

class ClipboardService {
 public:
  // Opens its own connection to `display` (null: $DISPLAY).
  static Result<std::unique_ptr<ClipboardService>> open(const char* display = nullptr);
  ~ClipboardService();

  std::uint64_t sequence() const { return seq_.load(); }
  bool is_ours();
  Result<std::optional<std::string>> text();
  Result<std::optional<platform::ClipboardItem>> image();
  Result<platform::ClipboardItems> snapshot();
  Status set(const platform::ClipboardItems& items);
  Status set_text(const std::string& text) { return set({{"text/plain;charset=utf-8", text}}); }

  struct Impl;

 private:
  explicit ClipboardService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::atomic<std::uint64_t> seq_{1};
};

}  // namespace vantle::shell
