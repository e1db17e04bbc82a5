/*
 * Connects the update service to the application: commands, start, stop and status calls are
 * passed on to one shared `Service`. The release installer check works without a module or host;
 * it looks up the public key and lets the signature check decide.
 */
#include "update/module.h"

#include <cstdlib>

#include "update/local_builds.h"
#include "update/service.h"
#include "util/json.h"
#include "webui/webui.h"

namespace vantle::update {
namespace {

class UpdateModule final : public host::Module {
 public:
  explicit UpdateModule(host::Host& h) : service_(std::make_shared<Service>(h, default_facts())) {}
  std::string_view id() const override { return "update"; }

  void register_commands(host::Dispatcher& d) override {
    using host::Runs;
    // Each handler holds its own shared pointer, so the service lives as long as the handlers do.
    // The service also needs shared ownership for the threads it starts.
    auto s = service_;
    d.add("update_info", Runs::EventLoop, [s](const host::Args&) { return s->update_info(); });
    d.add("check_update", Runs::Async, [s](const host::Args&) { return s->check_update(); });
    d.add("install_update", Runs::Async, [s](const host::Args&) { return s->install_update(); });
    d.add("apply_local_update", Runs::EventLoop,
          [s](const host::Args&) { return s->apply_local_update(); });
    d.add("pick_update_source", Runs::Async,
          [s](const host::Args&) { return s->pick_update_source(); });
  }
  void start(host::Phase phase) override {
    if (phase == host::Phase::Late) service_->start_background();
  }
  void stop() override { service_->stop(); }
  void add_status(ordered_json& out) const override { service_->add_status(out); }

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace

std::unique_ptr<host::Module> make_module(host::Host& h) {
  return std::make_unique<UpdateModule>(h);
}

std::string updater_pubkey() {
  if (const char* v = std::getenv("VANTLE_UPDATER_PUBKEY"); v && *v) return v;
  auto ctx = webui::build_app_context();
  if (!ctx) return {};
  auto doc = parse_json(ctx->config_json);
  if (!doc) return {};
  const json* v = &*doc;
  // Goes one level down per key; a missing key or a level that is not an object ends in an empty
  // string instead of an exception.
  for (const char* key : {"plugins", "updater", "pubkey"}) {
    if (!v->is_object() || !v->contains(key)) return {};
    v = &(*v)[key];
  }
  return v->is_string() ? v->get<std::string>() : std::string();
}

bool verify_release_installer(const std::filesystem::path& installer) {
  return verify_installer_signature(updater_pubkey(), installer).has_value();
}

}  // namespace vantle::update
