#pragma once
// IMAP IDLE watchers: while mailPush is on, one thread per mailbox keeps an
// IDLE open on INBOX and refreshes the mailbox as soon as the server reports
// anything. Failures are logged and retried after 30, 60, 120, 240, 480,
// 600, 600 … s; a good cycle starts the waits over.
#include <chrono>
#include <string>

#include "mail/context.h"

namespace vantle::mail {

// Starts the watchers that are missing; safe from any thread at any time.
void start_mail_watchers(MailContext& ctx);

// The wait after this one: twice the smaller of `wait` and the cap.
std::chrono::seconds next_retry_wait(std::chrono::seconds wait, std::chrono::seconds cap);

// The body of one watcher thread.
void mail_idle_watcher(const std::shared_ptr<MailContext>& ctx, const std::string& id);

}  // namespace vantle::mail
