/*
 * Registers the assistant's commands with the host's dispatcher and connects them to the code that
 * does the work. Handlers read their arguments, returning at once if one is wrong, then build
 * settings or an environment from the host's paths, its credentials and Options. ask_env decides
 * where the tools' data comes from: a function set in Options wins, otherwise the live modules or
 * files answer. One UsageLog is shared by asks, the usage commands and stop().
 */
#include "ai/module.h"

#include <fmt/format.h>

#include <system_error>

#include "ai/ask.h"
#include "ai/models.h"
#include "ai/usage.h"
#include "config/config.h"
#ifdef VANTLE_AI_WITH_MAIL
#include "mail/accounts.h"
#include "mail/cache.h"
#include "mail/module.h"
#include "mail/read_message.h"
#endif
#include "projects/module.h"
#include "records/unicode.h"
#include "shots/module.h"
#include "util/tr.h"

namespace vantle::ai {

namespace fs = std::filesystem;

namespace {

#ifdef VANTLE_AI_WITH_MAIL
// The mail module's cached unread headers of one mailbox.
std::optional<UnreadBox> cached_unread(const host::Host& h, const records::Account& a) {
  // Reads the cache only: with no mail context or no entry for this account the result is nullopt,
  // and nothing is fetched.
  auto ctx = mail::context_for(h);
  if (!ctx) return std::nullopt;
  // Held until the copy is complete, because `e` points into the cache that this mutex guards.
  std::lock_guard lk(ctx->unread_cache.mu);
  const mail::InboxEntry* e = mail::inbox_cache_get(ctx->unread_cache.value, a);
  if (!e) return std::nullopt;
  UnreadBox box;
  box.unseen = e->unseen;
  box.error = e->error;
  for (const auto& it : e->items)
    box.items.push_back({it.uid, it.uid_validity, it.from, it.from_email, it.subject, it.date});
  return box;
}

// One listed message, fetched without marking it read.
Result<mail::MailMessage> read_unread_message(host::Host& h, const records::Account& a,
                                              std::uint32_t uid, std::uint32_t uid_validity) {
  auto ctx = mail::context_for(h);
  if (!ctx) return fail(std::string("mail is not available in this build"));
  // Must succeed before the password is read and the server contacted; otherwise its error is the
  // answer.
  VANTLE_TRY_STATUS(mail::ensure_in_unread_cache(*ctx, a, uid, uid_validity));
  auto pw = VANTLE_TRY(mail::mail_password(h.platform().credentials, a));
  return mail::fetch_message(mail::imap_account(a), pw, uid, uid_validity, ctx->session);
}
#endif

std::vector<json> listed_projects(host::Host& h) {
  json list = projects::listed_projects_json(h);
  return std::vector<json>(list.begin(), list.end());
}

class AiModule : public host::Module {
 public:
  AiModule(host::Host& host, Options opt) : host_(host), opt_(std::move(opt)) {}
  std::string_view id() const override { return "ai"; }
  // Quitting: the usage not yet on disk is written before the process ends.
  void stop() override { usage_.stop(); }

  // The handlers capture `this`, so the module must live for as long as the dispatcher can call
  // them.
  void register_commands(host::Dispatcher& d) override {
    using host::Runs;
    d.add("ai_ask", Runs::Async, [this](const host::Args& a) -> Result<host::Answer> {
      // The request is parsed before the connection is looked up, so a malformed one is reported
      // even when no AI is set up.
      auto req = VANTLE_TRY(a.record<AskReq>("req", read_ask_req));
      auto conn = active_connection(host_.config());
      if (!conn) return fail(not_set_up_text());
      return run_ask(ask_env(), req, *conn);
    });
    d.add("ai_models", Runs::Async, [this](const host::Args& a) -> Result<host::Answer> {
      auto id = VANTLE_TRY(a.text("id"));
      auto kind = VANTLE_TRY(a.text("kind"));
      auto base_url = VANTLE_TRY(a.text("baseUrl"));
      // Looked up with the address from this call, which need not match the saved configuration.
      auto key = VANTLE_TRY(read_ai_key(creds(), id, base_url));
      auto base = VANTLE_TRY(parse_api_base_url(base_url));
      return list_ai_models(kind, base, key, chat_settings(), opt_.models_timeout_s);
    });
    d.add("ai_test", Runs::Async, [this](const host::Args& a) -> Result<host::Answer> {
      // The connection under test comes from the arguments, not from the config, so it need not be
      // the active one.
      auto conn = VANTLE_TRY(a.record<config::AiConnection>("conn", config::parse_ai_connection));
      return VANTLE_TRY(test_ai_connection(loop_env(), conn));
    });
    d.add("ai_usage", Runs::EventLoop, [this](const host::Args&) -> Result<host::Answer> {
      auto rows = usage_.rows(host_.paths().profile_dir);
      ordered_json arr = ordered_json::array();
      for (const auto& r : rows) arr.push_back(usage_row_json(r));
      return arr;
    });
    d.add("ai_usage_clear", Runs::EventLoop, [this](const host::Args&) -> Result<host::Answer> {
      VANTLE_TRY_STATUS(usage_.clear(host_.paths().profile_dir));
      return nullptr;
    });
    d.add("ai_has_key", Runs::EventLoop, [this](const host::Args& a) -> Result<host::Answer> {
      auto id = VANTLE_TRY(a.text("id"));
      return ai_has_key(creds(), id);
    });
    d.add("ai_set_key", Runs::EventLoop, [this](const host::Args& a) -> Result<host::Answer> {
      auto id = VANTLE_TRY(a.text("id"));
      auto key = VANTLE_TRY(a.text("key"));
      // Optional because deleting a key needs no address; ai_set_key asks for one when there is a
      // key to store.
      auto base = VANTLE_TRY(a.opt_text("baseUrl"));
      VANTLE_TRY_STATUS(ai_set_key(creds(), host_.paths().profile_dir, id, key, base));
      return nullptr;
    });
  }

 private:
  platform::Credentials* creds() { return host_.platform().credentials; }

  ChatSettings chat_settings() const {
    ChatSettings s;
    s.vendor_origin = opt_.vendor_origin;
    s.read_timeout_s = opt_.chat_timeout_s;
    s.max_body = opt_.max_body;
    return s;
  }

  LoopEnv loop_env() { return LoopEnv{creds(), chat_settings()}; }

  // Built anew for each ask. It holds a pointer to usage_ and lambdas that refer to the host, so
  // it must not outlive either.
  AskEnv ask_env() {
    AskEnv env;
    env.loop = loop_env();
    const auto& p = host_.paths();
    env.profile_dir = p.profile_dir;
    env.usage = &usage_;
    env.data.profile_dir = p.profile_dir;
    env.data.tasks_file = p.tasks_file;
    env.data.snippets_file = p.snippets_file;
    // Lambdas capturing `h` by reference refer to the host itself, not to this function's local
    // name, and so remain usable after it returns.
    host::Host& h = host_;
    env.data.unread = opt_.unread;
    env.data.read_message = opt_.read_message;
#ifdef VANTLE_AI_WITH_MAIL
    // Without the mail module in the build the tools say mail is not there.
    if (!env.data.unread)
      env.data.unread = [&h](const records::Account& a) { return cached_unread(h, a); };
    if (!env.data.read_message)
      env.data.read_message = [&h](const records::Account& a, std::uint32_t uid,
                                   std::uint32_t uidv) {
        return read_unread_message(h, a, uid, uidv);
      };
#endif
    env.data.projects = opt_.projects ? opt_.projects : [&h] { return listed_projects(h); };
    // May stay empty: search_hosts then loads the hosts from the profile itself.
    env.data.hosts = opt_.hosts;
    // The tools count in milliseconds and the option in seconds: 1700000000 becomes 1700000000000.
    // The cast comes first so the product is computed in 64 bits. Left unset, list_tasks uses the
    // system clock.
    if (opt_.now)
      env.data.now_ms = [now = opt_.now] { return static_cast<std::int64_t>(now()) * 1000; };
    env.now = opt_.now;
    // The default lambda keeps its own copy of the folder path, so it does not depend on `p`.
    if (opt_.read_shot)
      env.read_shot = opt_.read_shot;
    else
      env.read_shot = [screens = p.screens_dir](const std::string& f) {
        return shots::read_shot_file(screens, f);
      };
    return env;
  }

  host::Host& host_;
  Options opt_;
  UsageLog usage_;
};

}  // namespace

std::unique_ptr<host::Module> make_module(host::Host& host) {
  return make_module(host, Options{});
}

std::unique_ptr<host::Module> make_module(host::Host& host, Options options) {
  return std::make_unique<AiModule>(host, std::move(options));
}

}  // namespace vantle::ai
