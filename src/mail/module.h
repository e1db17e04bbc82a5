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

}  // namespace vantle::mail
