/*
 * Ties the sync service and its engine to the host's module life cycle: commands are registered on
 * request, and the background threads start in the Late phase.
 */
#include "sync/module.h"

#include <thread>

#include "sync/commands.h"
#include "sync/engine.h"
#include "sync/service.h"

namespace vantle::sync {
namespace {

class SyncModule final : public host::Module {
 public:
  explicit SyncModule(host::Host& h) : svc_(h), engine_(svc_) { engine_.attach(); }
  std::string_view id() const override { return "sync"; }
  void register_commands(host::Dispatcher& d) override { register_sync_commands(d, svc_); }
  void start(host::Phase phase) override {
    if (phase != host::Phase::Late) return;
    svc_.start_sync_threads();
    // The module lives until the process ends, and so does this thread.
    std::thread([this] {
      // Runs one revocation cycle at once and then one after each kCycle pause.
      for (;;) {
        svc_.revocations().run_cycle(send_revocation, RevocationQueue::Clock::now());
        std::this_thread::sleep_for(RevocationQueue::kCycle);
      }
    }).detach();
  }

 private:
  // Must stay declared before engine_, whose constructor takes a reference to it.
  SyncService svc_;
  SyncEngine engine_;
};

}  // namespace

std::unique_ptr<host::Module> make_module(host::Host& h) {
  return std::make_unique<SyncModule>(h);
}

}  // namespace vantle::sync
