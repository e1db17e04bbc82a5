#pragma once
// The mail poller: one thread that refreshes every mailbox, then announces
// "mail-changed" and starts the IDLE watchers, and waits for the interval or
// a refresh request.
#include <chrono>
#include <cstdint>

#include "mail/context.h"

namespace vantle::mail {

// mailIntervalMin in minutes: 0 gives one minute, more than 60 gives 60.
std::chrono::seconds poll_interval(std::uint64_t minutes);

// Asks the poller for a pass now (mail_refresh, saved mailboxes).
void request_refresh(MailContext& ctx);

// One pass: every live mailbox in file order, "mail-changed", the watchers.
void poll_pass(MailContext& ctx);

// Starts the poller thread (detached; it ends only when the context stops).
void start_poller(MailContext& ctx);

}  // namespace vantle::mail
