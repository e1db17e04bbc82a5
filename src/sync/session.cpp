/*
 * Turns the stored session and the list of tokens awaiting revocation into JSON and back, and
 * works that list off. Sign-out adds to the list through queue, and run_cycle copies it, sends
 * what is due and then removes what finished from a fresh reading. One mutex guards the stored
 * list and another the in-memory backoff times; the two are not held together, and neither is held
 * during a send.
 */
#include "sync/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "config/credentials.h"
#include "sync/client.h"
#include "util/json.h"
#include "util/log.h"

namespace vantle::sync {

namespace {

std::string dump(const ordered_json& j) {
  // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw instead.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Failures name the key, as in "missing field `token`", so the caller can pass them on as they
// are.
Result<std::string> text_key(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(fmt::format("missing field `{}`", key));
  auto s = json_as_string(*it);
  if (!s) return fail(fmt::format("{} for `{}`", s.error(), key));
  return s;
}

}  // namespace

std::string session_text(const SessionData& s) {
  ordered_json j;
  j["server"] = s.server;
  j["email"] = s.email;
  j["token"] = s.token;
  j["vault"] = s.vault;
  return dump(j);
}

std::optional<SessionData> parse_session_text(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  SessionData s;
  auto server = text_key(*doc, "server");
  auto email = text_key(*doc, "email");
  auto token = text_key(*doc, "token");
  auto vault = text_key(*doc, "vault");
  // Only a missing or non-text value refuses the session; an empty text gets through, which is how
  // an ended session with no token can be read.
  if (!server || !email || !token || !vault) return std::nullopt;
  s.server = std::move(*server);
  s.email = std::move(*email);
  s.token = std::move(*token);
  s.vault = std::move(*vault);
  return s;
}

std::optional<SessionData> read_session_entry(platform::Credentials* store) {
  auto entry = config::session_entry(store);
  if (!entry) return std::nullopt;
  auto text = entry->read();
  // Two separate cases: the read failed, or it worked and there is no entry.
  if (!text || !*text) return std::nullopt;
  return parse_session_text(**text);
}

std::optional<SessionData> load_sync_session(platform::Credentials* store) {
  auto s = read_session_entry(store);
  if (!s || s->token.empty()) return std::nullopt;
  return s;
}

Status write_session_data(platform::Credentials* store, const SessionData& s) {
  auto entry = VANTLE_TRY(config::session_entry(store));
  return entry.write(session_text(s));
}

Status delete_session_entry(platform::Credentials* store) {
  auto entry = VANTLE_TRY(config::session_entry(store));
  return entry.remove();
}

std::string revocations_text(const std::vector<Revocation>& list) {
  ordered_json arr = ordered_json::array();
  for (const auto& r : list) {
    ordered_json j;
    j["server"] = r.server;
    j["token"] = r.token;
    arr.push_back(std::move(j));
  }
  return dump(arr);
}

Result<std::vector<Revocation>> parse_revocations_text(std::string_view text) {
  auto doc = VANTLE_TRY(parse_json(text));
  if (!doc.is_array())
    return fail(fmt::format("invalid type: {}, expected a sequence", json_type_description(doc)));
  std::vector<Revocation> out;
  for (const auto& el : doc) {
    if (!el.is_object())
      return fail(
          fmt::format("invalid type: {}, expected struct Revocation", json_type_description(el)));
    Revocation r;
    r.server = VANTLE_TRY(text_key(el, "server"));
    r.token = VANTLE_TRY(text_key(el, "token"));
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

Result<std::vector<Revocation>> read_list(const config::CredentialEntry& entry) {
  auto text = VANTLE_TRY(entry.read());
  // No entry is an empty list, whereas an unreadable one is a failure. queue relies on the
  // difference: it returns on the failure before its write.
  if (!text) return std::vector<Revocation>{};
  return parse_revocations_text(*text);
}

}  // namespace

Status RevocationQueue::queue(const SessionData& session) {
  std::lock_guard lk(lock_);
  auto entry = VANTLE_TRY(config::revocations_entry(store_()));
  auto list = VANTLE_TRY(read_list(entry));
  // Entries are matched by token alone; the server is not compared.
  bool known = std::any_of(list.begin(), list.end(),
                           [&](const Revocation& r) { return r.token == session.token; });
  if (!known) list.push_back(Revocation{session.server, session.token});
  return entry.write(revocations_text(list));
}

Result<std::vector<Revocation>> RevocationQueue::pending() {
  std::lock_guard lk(lock_);
  auto entry = VANTLE_TRY(config::revocations_entry(store_()));
  return read_list(entry);
}

void RevocationQueue::run_cycle(const Sender& send, Clock::time_point now) {
  std::vector<Revocation> list;
  {
    // Held only while the list is copied, so queue can add tokens during the sends.
    std::lock_guard lk(lock_);
    auto entry = config::revocations_entry(store_());
    if (!entry) return;
    auto l = read_list(*entry);
    if (!l) return;
    list = std::move(*l);
  }

  std::set<std::string> finished;
  for (const auto& r : list) {
    {
      std::lock_guard lk(backoff_mu_);
      auto it = backoff_.find(r.token);
      // An element is due from the exact moment of next onwards; one without a backoff record is
      // due at once.
      if (it != backoff_.end() && now < it->second.next) continue;
    }
    bool done = send(r);
    std::lock_guard lk(backoff_mu_);
    if (done) {
      finished.insert(r.token);
      backoff_.erase(r.token);
    } else {
      auto& b = backoff_[r.token];
      // Successive failures wait 30, 60, 120, 240, 480, 960 and 1920 seconds; the eighth would
      // give 3840 and is cut to 3600.
      b.delay =
          b.delay.count() == 0 ? kCycle : std::min<std::chrono::seconds>(b.delay * 2, kMaxBackoff);
      // Counted from the cycle's start time passed in, not from the end of the request.
      b.next = now + b.delay;
    }
  }
  // With nothing finished the stored entry needs no change.
  if (finished.empty()) return;

  std::lock_guard lk(lock_);
  auto entry = config::revocations_entry(store_());
  if (!entry) {
    log_warn(fmt::format("sync revocation: {}", entry.error()));
    return;
  }
  // Re-read: a sign-out may have queued more tokens while the requests ran.
  auto current = read_list(*entry);
  if (!current) {
    log_warn(fmt::format("sync revocation: {}", current.error()));
    return;
  }
  // Removal goes by token, so elements queued in the meantime stay.
  std::erase_if(*current, [&](const Revocation& r) { return finished.count(r.token) > 0; });
  // An emptied list removes the entry instead of storing "[]". If this step fails, the tokens stay
  // queued and, with their backoff already erased, are due again in the next cycle.
  Status st = current->empty() ? entry->remove() : entry->write(revocations_text(*current));
  if (!st) log_warn(fmt::format("sync revocation: {}", st.error()));
}

std::optional<RevocationQueue::Clock::time_point> RevocationQueue::next_try(
    const std::string& token) const {
  std::lock_guard lk(backoff_mu_);
  auto it = backoff_.find(token);
  if (it == backoff_.end()) return std::nullopt;
  return it->second.next;
}

bool send_revocation(const Revocation& r) {
  auto client = sync_http_agent(r.server, r.token);
  // Without a client the element counts as failed, so it stays queued and backs off.
  if (!client) return false;
  auto res = logout(*client);
  // The status is looked at only when there is an error to ask.
  return res.has_value() || res.error().status == 401;
}

}  // namespace vantle::sync
