#include "mail/poller.h"

#include <algorithm>
#include <thread>

#include "config/config.h"
#include "mail/accounts.h"
#include "mail/cache.h"
#include "mail/watchers.h"

namespace vantle::mail {

std::chrono::seconds poll_interval(std::uint64_t minutes) {
  if (minutes == 0) return std::chrono::seconds(60);
  return std::chrono::seconds(std::min<std::uint64_t>(minutes, 60) * 60);
}

void request_refresh(MailContext& ctx) {
  {
    std::lock_guard lk(ctx.refresh_request.mu);
    ctx.refresh_request.value = ctx.clock->now();
  }
}

namespace {

bool take_request(MailContext& ctx) {
  std::lock_guard lk(ctx.refresh_request.mu);
  bool had = ctx.refresh_request.value.has_value();
  ctx.refresh_request.value.reset();
  return had;
}

void poller_loop(const std::shared_ptr<MailContext>& ctx) {
  ctx->clock->sleep_for(ctx->timing.first_pass);
  while (!ctx->stopping) {
    take_request(*ctx);  // a request made before this point is served by this pass
    poll_pass(*ctx);
    const auto interval = poll_interval(ctx->host.config().mailIntervalMin);
    const auto start = ctx->clock->now();
    while (!ctx->stopping) {
      if (ctx->clock->now() - start >= interval) break;
      ctx->clock->sleep_for(ctx->timing.tick);
      if (take_request(*ctx)) break;
    }
  }
}

}  // namespace

void poll_pass(MailContext& ctx) {
  for (const records::Account& a : live_accounts(ctx)) {
    if (ctx.stopping) return;
    refresh_mailbox(ctx, a.meta.id);
  }
  ctx.host.emit("mail-changed", nullptr);
  start_mail_watchers(ctx);
}

void start_poller(MailContext& ctx) {
  auto self = ctx.shared_from_this();
  ++ctx.threads;
  std::thread([self] {
    poller_loop(self);
    self->thread_ended();
  }).detach();
}

}  // namespace vantle::mail
