#include "records/module.h"

#include "app/app_state.h"
#include "records/records.h"

namespace vantle::records {
namespace {

class RecordsModule final : public host::Module {
 public:
  std::string_view id() const override { return "records"; }
  void register_commands(host::Dispatcher& d) override {
    app::StateCommands sc(d, [] -> app::AppState& { return app::app_state(); });
    records::register_commands(sc);
  }
  void start(host::Phase phase) override {
    if (phase == host::Phase::Late) start_reminder_thread(app::app_state());
  }
};

}  // namespace

std::unique_ptr<host::Module> make_module(host::Host&) { return std::make_unique<RecordsModule>(); }

}  // namespace vantle::records
