/*
 * Plugs the personal records into the application: the host object given to make_module is kept by
 * reference and passed on to the command handlers and the reminder thread, so it must outlive the
 * module.
 */
#include "records/module.h"

#include "records/records.h"

namespace vantle::records {
namespace {

class RecordsModule final : public host::Module {
 public:
  explicit RecordsModule(host::Host& h) : host_(h) {}
  std::string_view id() const override { return "records"; }
  // The qualifier is needed because the member function hides the free function of the same name.
  void register_commands(host::Dispatcher& d) override { records::register_commands(d, host_); }
  void start(host::Phase phase) override {
    // The reminder thread is started in the Late phase alone; other phases do nothing.
    if (phase == host::Phase::Late) start_reminder_thread(host_);
  }

 private:
  host::Host& host_;
};

}  // namespace

std::unique_ptr<host::Module> make_module(host::Host& h) {
  return std::make_unique<RecordsModule>(h);
}

}  // namespace vantle::records
