/*
 * Reads, stores and deletes secrets with libsecret's blocking calls, each run on a detached thread
 * by bounded() so that the caller waits no longer than the timeout. A read first looks for the
 * answer a prefetch has started and otherwise asks the service itself. Threads hold copies and
 * shared state instead of the object, which may be destroyed before they end. The shared stuck
 * counter links the calls: once one has timed out, the following ones fail immediately until it
 * returns.
 */
#include "platform/linux/credentials_libsecret.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace vantle::shell {

namespace {

// Items are matched by the two attributes alone, whatever schema name they were stored under. The
// entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"app.vantle.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

constexpr const char* kAccess = "Couldn't access platform secure storage: ";

// No Secret Service owns its name and none can be started, or there is no
// session bus at all: the raw D-Bus text means little to a user.
bool no_secret_service(GError* e) {
  if (!e) return false;
  if (e->domain == G_DBUS_ERROR)
    return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
           e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || e->code == G_DBUS_ERROR_FILE_NOT_FOUND;
  // g_bus_get without a session bus address it can use.
  return e->domain == G_IO_ERROR && e->message && std::strstr(e->message, "D-Bus") != nullptr;
}

// The client's error texts: the bus or service cannot be reached, or the store failed.
std::string error_text(GError* e) {
  // Must come first: these errors also belong to the D-Bus and I/O domains, so the general branch
  // below would show their raw text.
  if (no_secret_service(e))
    return std::string(kAccess) +
           "no Secret Service (such as GNOME Keyring or KWallet) is running on the session bus";
  std::string msg = e && e->message ? e->message : "unknown error";
  // Bus and I/O errors mean the store was not reached, other errors that it failed. A null error
  // with no message ends up as "Platform secure storage failure: unknown error".
  bool access = e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR);
  return (access ? kAccess : "Platform secure storage failure: ") + msg;
}

// State shared by the waiting caller and the worker thread; whichever lets go last frees it and
// the cancellable. mu guards done, abandoned and result.
template <typename T>
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;  // the caller gave up waiting
  // Only a placeholder, replaced before done becomes true.
  Result<T> result = fail(std::string());
  GCancellable* cancel = g_cancellable_new();
  ~Call() { g_object_unref(cancel); }
};

std::string no_answer_text(std::chrono::milliseconds timeout) {
  return std::string("Platform secure storage failure: no answer from the keyring within ") +
         std::to_string(timeout.count()) + " ms (is it locked?)";
}

// Runs `body` on its own thread; after the timeout the call is cancelled and
// left to finish in the background. While such a call is still outstanding
// the keyring is not answering: later calls fail at once instead of each
// waiting out the timeout again (the set-up makes several in a row).
template <typename T, typename Body>
Result<T> bounded(std::chrono::milliseconds timeout, const std::shared_ptr<std::atomic<int>>& stuck,
                  Body body) {
  if (stuck->load() > 0) return fail(no_answer_text(timeout));
  auto call = std::make_shared<Call<T>>();
  std::thread([call, stuck, body = std::move(body)]() mutable {
    // Runs without the lock. If the lock were held here, a caller whose wait timed out could not
    // get it back and would hang for as long as the keyring does.
    Result<T> r = body(call->cancel);
    std::lock_guard lk(call->mu);
    call->result = std::move(r);
    call->done = true;
    // Undoes the caller's increment. Both sides decide under mu, so a call is either collected or
    // counted as stuck, and each increment gets one decrement.
    if (call->abandoned) stuck->fetch_sub(1);
    call->cv.notify_all();
  }).detach();
  std::unique_lock lk(call->mu);
  // Testing done also covers a worker that finished before the wait began, and spurious wakeups.
  if (!call->cv.wait_for(lk, timeout, [&] { return call->done; })) {
    call->abandoned = true;
    // Still under mu, so the worker cannot subtract before this addition. Cancelling only requests
    // an end; the count stays up until the body really returns.
    stuck->fetch_add(1);
    g_cancellable_cancel(call->cancel);
    return fail(no_answer_text(timeout));
  }
  return std::move(call->result);
}

Result<std::optional<std::string>> read_item(std::chrono::milliseconds timeout,
                                             const std::shared_ptr<std::atomic<int>>& stuck,
                                             const std::string& service,
                                             const std::string& account) {
  // The strings are captured by value because an abandoned lookup can outlive the caller's
  // references.
  return bounded<std::optional<std::string>>(
      timeout, stuck, [service, account](GCancellable* c) -> Result<std::optional<std::string>> {
        GError* err = nullptr;
        gchar* pw = secret_password_lookup_sync(schema(), c, &err, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
        // Checked before pw, because a null password alone does not tell a failed lookup from an
        // item that does not exist. The first is an error, the second an empty optional.
        if (err) {
          std::string t = error_text(err);
          g_error_free(err);
          return fail(t);
        }
        if (!pw) return std::optional<std::string>{};
        // Copied so that libsecret's buffer can go back at once through its own free function, on
        // the invalid text path too.
        std::string value(pw);
        secret_password_free(pw);
        if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
          return fail(std::string("Data is not UTF-8 encoded"));
        return std::optional<std::string>(std::move(value));
      });
}

}  // namespace

LibsecretCredentials::LibsecretCredentials(std::chrono::milliseconds timeout)
    : timeout_(timeout), stuck_(std::make_shared<std::atomic<int>>(0)) {}

// There is one slot: a second prefetch replaces the first, whose answer is then lost. The slot is
// filled before the thread starts, so a read right after this call already finds the future and
// waits on it.
void LibsecretCredentials::prefetch(const std::string& service, const std::string& account) {
  auto answer = std::make_shared<std::promise<ReadResult>>();
  {
    std::lock_guard lk(early_mu_);
    early_ = Early{service, account, answer->get_future().share()};
  }
  // Copies only: the thread may outlive this object.
  std::thread([timeout = timeout_, stuck = stuck_, service, account, answer] {
    answer->set_value(read_item(timeout, stuck, service, account));
  }).detach();
}

std::optional<std::shared_future<LibsecretCredentials::ReadResult>>
LibsecretCredentials::take_early(const std::string& service, const std::string& account) {
  std::lock_guard lk(early_mu_);
  // A request for another item leaves the early answer where it is for its own reader.
  if (!early_ || early_->service != service || early_->account != account) return std::nullopt;
  auto answer = std::move(early_->answer);
  early_.reset();
  return answer;
}

Result<std::optional<std::string>> LibsecretCredentials::read(const std::string& service,
                                                              const std::string& account) {
  // The wait is bounded too, since the prefetch runs under the same timeout: with 10 s allowed and
  // 4 s gone, about 6 s remain. A failed early answer is returned as it is, without a second
  // attempt.
  if (auto early = take_early(service, account)) return early->get();
  return read_item(timeout_, stuck_, service, account);
}

// The early answer is dropped before the store is touched, so a later read cannot return the value
// from before this write, even if the write fails.
Status LibsecretCredentials::write(const std::string& service, const std::string& account,
                                   const std::string& secret) {
  (void)take_early(service, account);
  auto r =
      bounded<bool>(timeout_, stuck_, [service, account, secret](GCancellable* c) -> Result<bool> {
        GError* err = nullptr;
        // The label is only for display in keyring tools; account "bob" and service "mail" give
        // "bob.mail". Lookups go by the attributes.
        std::string label = account + "." + service;
        gboolean ok = secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), c, &err, "service",
            service.c_str(), "account", account.c_str(), nullptr);
        if (err || !ok) {
          std::string t = error_text(err);
          if (err) g_error_free(err);
          return fail(t);
        }
        return true;
      });
  // The bool carries no information; only success or the error text is passed on.
  if (!r) return fail(r.error());
  return {};
}

Status LibsecretCredentials::remove(const std::string& service, const std::string& account) {
  (void)take_early(service, account);
  auto r = bounded<bool>(timeout_, stuck_, [service, account](GCancellable* c) -> Result<bool> {
    GError* err = nullptr;
    // FALSE without an error: nothing was stored, which counts as removed.
    secret_password_clear_sync(schema(), c, &err, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (err) {
      std::string t = error_text(err);
      g_error_free(err);
      return fail(t);
    }
    return true;
  });
  if (!r) return fail(r.error());
  return {};
}

}  // namespace vantle::shell
