#include "mail/watchers.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "config/config.h"
#include "mail/accounts.h"
#include "mail/cache.h"
#include "util/log.h"

namespace vantle::mail {

std::chrono::seconds next_retry_wait(std::chrono::seconds wait, std::chrono::seconds cap) {
  return 2 * std::min(wait, cap);
}

void start_mail_watchers(MailContext& ctx) {
  if (ctx.stopping || !ctx.host.config().mailPush) return;
  for (const records::Account& a : live_accounts(ctx)) {
    {
      std::lock_guard lk(ctx.watchers.mu);
      if (!ctx.watchers.value.insert(a.meta.id).second) continue;
    }
    auto self = ctx.shared_from_this();
    ++ctx.threads;
    std::thread([self, id = a.meta.id] {
      mail_idle_watcher(self, id);
      {
        std::lock_guard lk(self->watchers.mu);
        self->watchers.value.erase(id);
      }
      self->thread_ended();
    }).detach();
  }
}

namespace {

enum class Cycle { Stop, Quiet, Changed };

// One login, one IDLE; an error text goes to the retry path. `exists` is the
// message count seen by the last quiet cycle: mail that arrived between two
// cycles, while no IDLE was open, shows as a different count.
Result<Cycle> idle_cycle(MailContext& ctx, const std::string& id, std::string& email,
                         std::optional<std::uint32_t>& exists) {
  auto account = find_account(ctx, id);
  if (!account || ctx.stopping || !ctx.host.config().mailPush) return Cycle::Stop;
  email = account->email;
  std::string pw = VANTLE_TRY(mail_password(ctx.host.platform().credentials, *account));
  auto session = VANTLE_TRY(mail_connect(imap_account(*account), pw, ctx.session));
  MailboxStatus status = VANTLE_TRY(mail_examine_inbox(*session));
  const std::optional<std::uint32_t> before = std::exchange(exists, std::nullopt);
  if (before && *before != status.exists) {
    mail_logout(*session);
    return Cycle::Changed;
  }
  VANTLE_TRY_STATUS(session->idle_start());
  auto event = VANTLE_TRY(session->idle_wait(ctx.timing.idle_wait));
  session->set_step_timeout(ctx.session.step);
  (void)session->idle_done();
  mail_logout(*session);
  if (event == ImapSession::IdleEvent::Changed) return Cycle::Changed;
  exists = status.exists;
  return Cycle::Quiet;
}

}  // namespace

void mail_idle_watcher(const std::shared_ptr<MailContext>& ctx, const std::string& id) {
  std::chrono::seconds wait = ctx->timing.retry_first;
  std::optional<std::uint32_t> exists;
  while (!ctx->stopping) {
    std::string email;
    auto cycle = idle_cycle(*ctx, id, email, exists);
    if (!cycle) {
      log_warn(fmt::format("почта {} (IDLE): {}; повтор через {} с", email, cycle.error(),
                           wait.count()));
      ctx->clock->sleep_for(wait);
      wait = next_retry_wait(wait, ctx->timing.retry_cap);
      continue;
    }
    if (*cycle == Cycle::Stop) return;
    wait = ctx->timing.retry_first;
    if (*cycle == Cycle::Changed && !ctx->stopping) {
      refresh_mailbox(*ctx, id);
      ctx->host.emit("mail-changed", nullptr);
    }
  }
}

}  // namespace vantle::mail
