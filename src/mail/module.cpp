#include "mail/module.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "mail/commands.h"
#include "mail/context.h"
#include "mail/poller.h"

namespace vantle::mail {

namespace {

// Live modules by host; a test process makes many.
std::mutex g_live_mu;
std::vector<std::weak_ptr<MailContext>> g_live;

class MailModule final : public host::Module {
 public:
  explicit MailModule(std::shared_ptr<MailContext> ctx) : ctx_(std::move(ctx)) {
    std::lock_guard lk(g_live_mu);
    g_live.push_back(ctx_);
  }
  ~MailModule() override {
    std::lock_guard lk(g_live_mu);
    std::erase_if(g_live, [this](const std::weak_ptr<MailContext>& w) {
      auto c = w.lock();
      return !c || c == ctx_;
    });
  }
  std::string_view id() const override { return "mail"; }
  void register_commands(host::Dispatcher& d) override { register_mail_commands(d, ctx_); }
  void start(host::Phase phase) override {
    if (phase == host::Phase::Late) start_poller(*ctx_);
  }
  void stop() override { ctx_->stop(); }

 private:
  std::shared_ptr<MailContext> ctx_;
};

}  // namespace

std::unique_ptr<host::Module> make_module(host::Host& h) {
  return make_module(std::make_shared<MailContext>(h));
}

std::unique_ptr<host::Module> make_module(std::shared_ptr<MailContext> ctx) {
  return std::make_unique<MailModule>(std::move(ctx));
}

std::shared_ptr<MailContext> context_for(const host::Host& h) {
  std::lock_guard lk(g_live_mu);
  // The newest first: a module made later for the same host replaces the earlier one.
  for (auto it = g_live.rbegin(); it != g_live.rend(); ++it)
    if (auto c = it->lock(); c && &c->host == &h) return c;
  return nullptr;
}

}  // namespace vantle::mail
