#include "platform/linux/credentials_libsecret.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vantle::shell {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"app.vantle.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The client's error texts: the bus or service cannot be reached, or the store failed.
std::string error_text(GError* e) {
  std::string msg = e && e->message ? e->message : "unknown error";
  bool access = e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR);
  return (access ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") + msg;
}

template <typename T>
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Result<T> result = fail(std::string());
  GCancellable* cancel = g_cancellable_new();
  ~Call() { g_object_unref(cancel); }
};

// Runs `body` on its own thread; after the timeout the call is cancelled and
// left to finish in the background.
template <typename T, typename Body>
Result<T> bounded(std::chrono::milliseconds timeout, Body body) {
  auto call = std::make_shared<Call<T>>();
  std::thread([call, body = std::move(body)]() mutable {
    Result<T> r = body(call->cancel);
    std::lock_guard lk(call->mu);
    call->result = std::move(r);
    call->done = true;
    call->cv.notify_all();
  }).detach();
  std::unique_lock lk(call->mu);
  if (!call->cv.wait_for(lk, timeout, [&] { return call->done; })) {
    g_cancellable_cancel(call->cancel);
    return fail(std::string("Platform secure storage failure: no answer from the keyring within ") +
                std::to_string(timeout.count()) + " ms (is it locked?)");
  }
  return std::move(call->result);
}

}  // namespace

LibsecretCredentials::LibsecretCredentials(std::chrono::milliseconds timeout) : timeout_(timeout) {}

Result<std::optional<std::string>> LibsecretCredentials::read(const std::string& service, const std::string& account) {
  return bounded<std::optional<std::string>>(timeout_, [service, account](GCancellable* c)
                                                           -> Result<std::optional<std::string>> {
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), c, &err, "service", service.c_str(), "account", account.c_str(),
                                            nullptr);
    if (err) {
      std::string t = error_text(err);
      g_error_free(err);
      return fail(t);
    }
    if (!pw) return std::optional<std::string>{};
    std::string value(pw);
    secret_password_free(pw);
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
      return fail(std::string("Data is not UTF-8 encoded"));
    return std::optional<std::string>(std::move(value));
  });
}

Status LibsecretCredentials::write(const std::string& service, const std::string& account, const std::string& secret) {
  auto r = bounded<bool>(timeout_, [service, account, secret](GCancellable* c) -> Result<bool> {
    GError* err = nullptr;
    std::string label = account + "." + service;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), c,
                                             &err, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (err || !ok) {
      std::string t = error_text(err);
      if (err) g_error_free(err);
      return fail(t);
    }
    return true;
  });
  if (!r) return fail(r.error());
  return {};
}

Status LibsecretCredentials::remove(const std::string& service, const std::string& account) {
  auto r = bounded<bool>(timeout_, [service, account](GCancellable* c) -> Result<bool> {
    GError* err = nullptr;
    // FALSE without an error: nothing was stored, which counts as removed.
    secret_password_clear_sync(schema(), c, &err, "service", service.c_str(), "account", account.c_str(), nullptr);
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
