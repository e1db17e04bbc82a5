#include "mail/module.h"

#include "mail/commands.h"
#include "mail/context.h"
#include "mail/poller.h"

namespace vantle::mail {

namespace {

class MailModule final : public host::Module {
 public:
  explicit MailModule(std::shared_ptr<MailContext> ctx) : ctx_(std::move(ctx)) {}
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

}  // namespace vantle::mail
