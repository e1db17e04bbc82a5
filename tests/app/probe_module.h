#pragma once
// A module for the app's tests that declares the shortcuts the screenshot
// and voice modules declare, refuses one settings value, records the
// applied changes and fills two status keys.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "host/module.h"

namespace vantle::test {

class ProbeModule : public host::Module {
 public:
  std::string_view id() const override { return "probe"; }
  std::vector<host::Shortcut> shortcuts(const config::Config& c) override {
    std::vector<host::Shortcut> out{{"hotkeyScreenshot", c.hotkeyScreenshot, [this](bool pressed) {
                                       if (pressed) note("screenshot");
                                     }}};
    if (c.voiceEnabled)
      out.push_back({"voiceHotkey", c.voiceHotkey,
                     [this](bool pressed) { note(pressed ? "voice down" : "voice up"); }});
    return out;
  }
  std::optional<std::string> check_config(const config::Config& c) const override {
    if (c.voiceModel == "refused-by-probe") return std::string("probe refuses this model");
    return std::nullopt;
  }
  void apply_config(const config::Config& before, const config::Config& after) override {
    std::lock_guard lk(mu_);
    applied_.push_back({before.voiceModel, after.voiceModel});
  }
  void add_status(ordered_json& status) const override {
    if (!status_version_) return;
    status["updateAvailable"] = true;
    status["updateVersion"] = *status_version_;
  }

  void set_status_version(std::string v) { status_version_ = std::move(v); }
  std::vector<std::string> presses() const {
    std::lock_guard lk(mu_);
    return presses_;
  }
  std::vector<std::pair<std::string, std::string>> applied() const {
    std::lock_guard lk(mu_);
    return applied_;
  }

 private:
  void note(std::string what) {
    std::lock_guard lk(mu_);
    presses_.push_back(std::move(what));
  }
  mutable std::mutex mu_;
  std::vector<std::string> presses_;
  std::vector<std::pair<std::string, std::string>> applied_;
  std::optional<std::string> status_version_;
};

// A module list holding one probe.
struct ProbeModules {
  ProbeModules() {
    auto p = std::make_unique<ProbeModule>();
    probe = p.get();
    list.push_back(std::move(p));
  }
  host::ModuleList list;
  ProbeModule* probe = nullptr;
};

}  // namespace vantle::test
