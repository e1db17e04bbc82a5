/*
 * Connects the page's command names to the sync service: each registration pairs a name and the
 * place where it runs with a handler that calls one service function and turns its result into an
 * Answer. Handlers with arguments read them before calling that function, so an unreadable one
 * ends the call with its own error and nothing changed. A failure from the service is passed on
 * with its text.
 */
#include "sync/commands.h"

#include "sync/account.h"

namespace vantle::sync {

namespace {

using host::Answer;

Result<Answer> status_answer(Result<SyncStatus> r) {
  if (!r) return fail(std::move(r.error()));
  return status_json(*r);
}

// Success without data answers JSON null, which keeps it apart from a failure with a message.
Result<Answer> null_answer(Status r) {
  if (!r) return fail(std::move(r.error()));
  return nullptr;
}

}  // namespace

void register_sync_commands(host::Dispatcher& d, SyncService& svc) {
  using host::Args;
  using host::Runs;
  // The handlers keep this pointer by value and outlive this call, so the service must stay alive
  // as long as the dispatcher can run them.
  SyncService* s = &svc;

  d.add("sync_status", Runs::EventLoop,
        [s](const Args&) -> Result<Answer> { return status_json(s->status()); });
  d.add("sync_registration", Runs::Async,
        [s](const Args&) -> Result<Answer> { return registration_mode(*s); });
  d.add("sync_register", Runs::Async, [s](const Args& a) -> Result<Answer> {
    auto email = VANTLE_TRY(a.text("email"));
    auto password = VANTLE_TRY(a.text("password"));
    auto recovery = VANTLE_TRY(a.text("recovery"));
    auto invite = VANTLE_TRY(a.opt_text("invite"));
    return status_answer(sign_up(*s, email, password, recovery, invite));
  });
  d.add("sync_login", Runs::Async, [s](const Args& a) -> Result<Answer> {
    auto email = VANTLE_TRY(a.text("email"));
    auto password = VANTLE_TRY(a.text("password"));
    return status_answer(sign_in(*s, email, password));
  });
  d.add("sync_recover", Runs::Async, [s](const Args& a) -> Result<Answer> {
    auto email = VANTLE_TRY(a.text("email"));
    auto recovery = VANTLE_TRY(a.text("recovery"));
    auto password = VANTLE_TRY(a.text("password"));
    return status_answer(recover_account(*s, email, recovery, password));
  });
  d.add("sync_password", Runs::Async, [s](const Args& a) -> Result<Answer> {
    auto old_password = VANTLE_TRY(a.text("old"));
    auto new_password = VANTLE_TRY(a.text("new"));
    return null_answer(change_password(*s, old_password, new_password));
  });
  d.add("sync_logout", Runs::Async,
        [s](const Args&) -> Result<Answer> { return null_answer(sign_out(*s)); });
  d.add("sync_account", Runs::Async, [s](const Args&) -> Result<Answer> {
    auto info = VANTLE_TRY(account_summary(*s));
    return account_info_json(info);
  });
  d.add("sync_devices", Runs::Async, [s](const Args&) -> Result<Answer> {
    auto list = VANTLE_TRY(device_list(*s));
    // Starts as an explicit array, so that an empty device list answers [] and not null.
    Answer arr = Answer::array();
    for (const auto& dev : list) arr.push_back(device_info_json(dev));
    return arr;
  });
  d.add("sync_revoke", Runs::Async, [s](const Args& a) -> Result<Answer> {
    auto id = VANTLE_TRY(a.text("id"));
    return null_answer(disconnect_device(*s, id));
  });
  d.add("sync_now", Runs::EventLoop, [s](const Args&) -> Result<Answer> {
    // Answers at once: the pass itself runs later on a sync thread, and its result shows in the
    // status.
    s->control().request_pass();
    return nullptr;
  });
  // Waits for a running pass: the page shows its busy text meanwhile.
  d.add("sync_import_local", Runs::Async,
        [s](const Args&) -> Result<Answer> { return null_answer(import_local_records(*s)); });
  d.add("sync_open_conflicts", Runs::EventLoop,
        [s](const Args&) -> Result<Answer> { return null_answer(open_conflicts(*s)); });
}

}  // namespace vantle::sync
