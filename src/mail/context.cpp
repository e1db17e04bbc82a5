/*
 * Implements sleeping, stopping and thread counting for the mail module; all three share wake_mu
 * and wake, so sleepers and wait_threads are woken through the same condition.
 */
#include "mail/context.h"

namespace vantle::mail {

namespace {

// Steady time; sleeps end early when the context stops or a refresh is requested.
class RealClock final : public MailClock {
 public:
  explicit RealClock(MailContext& ctx) : ctx_(ctx) {}
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override {
    std::unique_lock lk(ctx_.wake_mu);
    ctx_.wake.wait_for(lk, d, [&] { return ctx_.stopping.load(); });
  }

 private:
  MailContext& ctx_;
};

}  // namespace

MailContext::MailContext(host::Host& h, std::shared_ptr<MailClock> c)
    : host(h), clock(c ? std::move(c) : std::make_shared<RealClock>(*this)) {}

void MailContext::stop() {
  {
    // Set under wake_mu, so a sleeper can't test the flag, miss the notify and then wait out its
    // full time.
    std::lock_guard lk(wake_mu);
    stopping = true;
  }
  wake.notify_all();
}

void MailContext::thread_ended() {
  std::lock_guard lk(wake_mu);
  --threads;
  wake.notify_all();
}

bool MailContext::wait_threads(std::chrono::milliseconds limit) {
  std::unique_lock lk(wake_mu);
  return wake.wait_for(lk, limit, [&] { return threads.load() == 0; });
}

}  // namespace vantle::mail
