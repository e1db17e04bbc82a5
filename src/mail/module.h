#pragma once
// Mail as a module of the application: mailbox accounts and passwords, the
// unread cache with its poller and IDLE watchers, and the mail commands.
#include <memory>

#include "host/module.h"

namespace vantle::mail {

struct MailContext;

std::unique_ptr<host::Module> make_module(host::Host& h);
// With a context made by the caller (tests: a fake clock, short time-outs).
std::unique_ptr<host::Module> make_module(std::shared_ptr<MailContext> ctx);

// The context of the live mail module made for `h`, for other modules that
// read the unread cache (the AI tools); null when there is none.
std::shared_ptr<MailContext> context_for(const host::Host& h);

}  // namespace vantle::mail
