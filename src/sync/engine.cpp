/*
 * Keeps a profile's local records and the sync service in step. Two threads drive it: worker runs
 * a pass on request or after an idle wait, waiter asks the service whether its cursor or epoch
 * moved; both go through paced_pass, which spaces passes after failures. run_pass holds the pass
 * lock while pass_body loads the state, exchanges trades changes with the service and the state is
 * saved, then publishes the outcome in the status. A thread ends once the control's generation is
 * no longer the one it was started with.
 */
#include "sync/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "config/paths.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::sync {

namespace fs = std::filesystem;

// ---- Wire

Result<SyncResp> read_sync_resp(const json& v) {
  if (!v.is_object())
    return fail("invalid type: " + json_type_description(v) + ", expected struct SyncResp");
  SyncResp r;
  auto need = [&](const char* key) -> Result<const json*> {
    auto it = v.find(key);
    if (it == v.end()) return fail(fmt::format("missing field `{}`", key));
    return &*it;
  };
  r.cursor = VANTLE_TRY(json_as_i64(*VANTLE_TRY(need("cursor"))));
  const json* list = VANTLE_TRY(need("changes"));
  if (!list->is_array())
    return fail("invalid type: " + json_type_description(*list) + ", expected a sequence");
  r.changes.reserve(list->size());
  for (const json& c : *list) r.changes.push_back(VANTLE_TRY(read_change(c)));
  if (auto it = v.find("epoch"); it != v.end() && !it->is_null())
    r.epoch = VANTLE_TRY(json_as_string(*it));
  r.more = VANTLE_TRY(json_as_bool(*VANTLE_TRY(need("more"))));
  return r;
}

Result<SyncResp> post_sync(SyncClient& client, std::int64_t cursor,
                           const std::vector<Change>& changes,
                           const std::optional<std::string>& epoch, std::uint16_t* status) {
  ordered_json body;
  body["cursor"] = cursor;
  body["changes"] = ordered_json::array();
  for (const Change& c : changes) body["changes"].push_back(change_to_json(c));
  if (epoch) body["epoch"] = *epoch;
  HttpOutcome o = client.send("POST", "/v1/sync", body.dump());
  if (status) *status = o.answered ? o.status : 0;
  // Callers read the prefixes: "auth:" ends the session, and "record:" lets exchanges set a lone
  // record aside and go on. Text without either ends the pass, unless the failed batch can still
  // be split.
  if (!o.answered || o.status >= 400) {
    SyncError e = outcome_error(o);
    if (o.answered && o.status == 401) return fail("auth:" + e.message);
    if (o.answered && (o.status == 400 || o.status == 507)) return fail("record:" + e.message);
    return fail(e.message);
  }
  auto r = read_response<SyncResp>(o, WireReader<SyncResp>(read_sync_resp));
  if (!r) return fail(r.error().message);
  return std::move(*r);
}

// ---- Pure steps of a pass

std::size_t change_cost(const Change& c) {
  return 64 + (c.blob ? c.blob->size() : 0) + c.id.size() + c.collection.size();
}

namespace {

std::int64_t updated_of(const json& obj) {
  if (auto it = obj.find("updated"); it != obj.end())
    if (auto v = json_as_i64(*it)) return *v;
  return 0;
}
bool deleted_of(const json& obj) {
  auto it = obj.find("deleted");
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}
std::string text_of(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool epochs_differ(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a != b;
}

// Without stamps collect_outgoing treats each local record as unsent and gives it base revision 0,
// which is right for a service that started a new epoch.
void reset_stamps(SyncState& s) {
  s.synced.clear();
  s.revisions.clear();
  s.retry.clear();
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

// Lists, by collection, the ids of local records whose content equals that of a downloaded record
// with another id, as happens when the same entry was made on two devices before they first
// synced. Each candidate is compared with the opened envelopes up to the first match.
DuplicatesMap detect_duplicates(const Key32& vault, const std::vector<Change>& downloaded,
                                const LocalRecords& local, const SyncState& state) {
  DuplicatesMap out;
  for (const SyncCollection& row : collection_table()) {
    auto recs = local.find(std::string(row.name));
    if (recs == local.end()) continue;
    // Only local records never exchanged can be duplicates; without any,
    // the downloaded envelopes need not be opened here at all.
    std::vector<const std::pair<const std::string, json>*> candidates;
    for (const auto& entry : recs->second)
      if (!deleted_of(entry.second) && !state.synced.count(record_key(row.name, entry.first)))
        candidates.push_back(&entry);
    if (candidates.empty()) continue;
    std::vector<std::pair<std::string, json>> opened;
    for (const Change& c : downloaded) {
      if (c.collection != row.name || c.deleted) continue;
      if (auto content = open_envelope_content(vault, c)) opened.push_back(std::move(*content));
    }
    if (opened.empty()) continue;
    for (const auto* entry : candidates) {
      const auto& [id, rec] = *entry;
      // Works on a copy, because the sync fields and `order` can differ between two otherwise
      // equal records.
      json content = rec;
      remove_sync_fields(content);
      content.erase("order");
      for (const auto& [remote_id, remote] : opened) {
        // The same id is the same record, not a duplicate of it; the break lists an id once even
        // with several matches.
        if (remote_id != id && remote == content) {
          out[std::string(row.name)].push_back(id);
          break;
        }
      }
    }
  }
  return out;
}

namespace {

// A record to send before sealing: the sealed size follows from the
// plaintext's, so only the records that go out in a batch are sealed.
struct Unsealed {
  Change change;
  std::string plaintext;
  std::size_t cost() const {
    // Gives what change_cost would give after sealing: 32 plaintext bytes, an id of 10 and a
    // collection name of 7 characters make 64 + 96 + 10 + 7 = 177.
    return 64 + sealed_length(plaintext.size()) + change.id.size() + change.collection.size();
  }
  void seal(const Key32& vault) {
    change.blob = seal_envelope(vault, change.collection, change.id, plaintext);
  }
};

std::vector<Unsealed> collect_outgoing(const LocalRecords& local, const SyncState& state,
                                       const std::string& device_id,
                                       const SyncSecretStore& secrets) {
  std::vector<Unsealed> out;
  for (const SyncCollection& row : collection_table()) {
    auto recs = local.find(std::string(row.name));
    if (recs == local.end()) continue;
    for (const auto& [id, rec] : recs->second) {
      Unsealed u;
      Change& c = u.change;
      c.updated = updated_of(rec);
      std::string key = record_key(row.name, id);
      // Any difference counts, not just a newer value: with a stamp of 15 a record at 20 or at 10
      // is sent, one at 15 is not.
      if (auto s = state.synced.find(key); s != state.synced.end() && s->second == c.updated)
        continue;
      c.collection = std::string(row.name);
      c.id = id;
      c.deleted = deleted_of(rec);
      std::optional<std::string> value;
      if (row.name == "secrets" && !c.deleted) {
        value = secrets.read(text_of(rec, "kind"), text_of(rec, "name"));
        if (!value) continue;  // tried again once the credential is there
      }
      u.plaintext = envelope_text(row.name, rec, device_id, value);
      if (state.epoch) {
        auto r = state.revisions.find(key);
        c.base_revision = r == state.revisions.end() ? 0 : r->second;
      }
      out.push_back(std::move(u));
    }
  }
  std::sort(out.begin(), out.end(), [](const Unsealed& a, const Unsealed& b) {
    if (a.change.collection != b.change.collection)
      return a.change.collection < b.change.collection;
    return a.change.id < b.change.id;
  });
  return out;
}

}  // namespace

std::vector<Change> build_outgoing(const LocalRecords& local, const SyncState& state,
                                   const Key32& vault, const std::string& device_id,
                                   const SyncSecretStore& secrets) {
  std::vector<Change> out;
  for (Unsealed& u : collect_outgoing(local, state, device_id, secrets)) {
    u.seal(vault);
    out.push_back(std::move(u.change));
  }
  return out;
}

// ---- Engine

SyncEngine::SyncEngine(SyncService& svc, EngineOptions options)
    : svc_(svc), opt_(std::move(options)), secrets_([&svc] { return svc.credentials(); }) {}

SyncEngine::~SyncEngine() = default;

void SyncEngine::attach() {
  svc_.set_engine_starter([this](SyncService&, std::uint64_t gen) { start_threads(gen); });
}

Result<LocalRecords> SyncEngine::load_local(const fs::path& profile) {
  LocalRecords out;
  for (const SyncCollection& row : collection_table()) {
    auto list = row.list(profile / row.file);
    if (!list) return fail(list.error());
    auto& target = out[std::string(row.name)];
    for (json& rec : *list) {
      std::string id = text_of(rec, "id");
      target.emplace(std::move(id), std::move(rec));
    }
  }
  return out;
}

void SyncEngine::mark_syncing() {
  {
    std::lock_guard lk(svc_.control().status_mu);
    svc_.control().status.state = "syncing";
  }
  svc_.emit_status();
}

SyncEngine::PassOutcome SyncEngine::run_pass() {
  PassOutcome out;
  // Held to the end of the pass, status update included, so passes started by worker and by waiter
  // run one after the other on the same state and records.
  std::lock_guard pass(svc_.control().pass_lock);
  auto session = load_sync_session(svc_.credentials());
  if (!session) return out;
  // Nothing runs when the app's current profile folder is not the one this service works on, so
  // records do not end up in the wrong profile.
  if (!same_path(config::app_profile_dir(svc_.data_dir(), svc_.credentials()), svc_.profile_dir()))
    return out;
  auto vault = vault_key_from_base64(session->vault);
  if (!vault) return out;
  // From here on the pass counts as run, and paced_pass adjusts its back-off; the returns above
  // leave the pacing as it was.
  out.ran = true;
  mark_syncing();
  PassResult r;
  auto done = pass_body(*session, *vault, r);
  out.refusals = r.refusals;
  out.state_saves = r.state_saves;
  if (!done) {
    out.error = done.error();
    after_failure(done.error());
  } else {
    out.changed = r.changed;
    after_success(r);
  }
  return out;
}

struct SyncEngine::PassWork {
  fs::path profile;
  PassContext ctx;
  SyncState state;
  bool dirty = false;  // the state changed since it was last written
  ApplyReport report;
  PassResult& out;
};

// The state is written once, when the pass ends (or the epoch changes),
// whatever number of exchanges it made; what an exchange brought in stays
// recorded even when a later one fails.
Status SyncEngine::pass_body(const SessionData& session, const Key32& vault, PassResult& out) {
  const fs::path profile = svc_.profile_dir();
  auto client = sync_http_agent(session.server, session.token, opt_.client);
  if (!client) return fail(client.error());
  PassWork w{profile,
             PassContext{profile, svc_.device().id, vault, &secrets_},
             load_sync_state(profile),
             false,
             {},
             out};
  Status done = exchanges(w, *client);
  w.report.flush();
  if (w.dirty) {
    ++out.state_saves;
    auto saved = save_sync_state(profile, w.state);
    if (!saved && done) return saved;
  }
  return done;
}

// Runs in two stages. Without a cursor or an epoch it first downloads everything and matches
// duplicates, sending nothing. Then it loops, each exchange uploading at most one batch and taking
// in what came back, until nothing is left in either direction, an error ends it or kMaxExchanges
// is reached.
Status SyncEngine::exchanges(PassWork& w, SyncClient& client) {
  SyncState& state = w.state;
  const PassContext& ctx = w.ctx;
  std::set<std::string>& changed = w.out.changed;

  if (state.cursor == 0 || !state.epoch) {
    state.cursor = 0;
    std::vector<Change> downloaded;
    std::size_t pages = 0;
    std::uint64_t bytes = 0;
    for (;;) {
      auto resp = VANTLE_TRY(post_sync(client, state.cursor, {}, state.epoch));
      // Pages from another epoch no longer belong together, so those gathered so far are dropped
      // with the stamps. The first answer also comes through here when no epoch was stored and the
      // service names one.
      if (epochs_differ(resp.epoch, state.epoch)) {
        reset_stamps(state);
        downloaded.clear();
        bytes = 0;
      }
      bool progressed = !resp.changes.empty() || resp.cursor != state.cursor;
      state.epoch = resp.epoch;
      state.cursor = resp.cursor;
      for (Change& c : resp.changes) {
        bytes += change_cost(c);
        downloaded.push_back(std::move(c));
      }
      ++pages;
      if (!resp.more) break;
      // Bounded: a service that keeps saying "more" without moving, or
      // beyond any sane size, ends the pass instead of holding the pass lock.
      if (!progressed || pages >= opt_.max_full_pages || bytes > opt_.max_full_bytes)
        return fail(tr(
            "Сервер не заканчивает список изменений — обмен остановлен, локальные данные сохранены",
            "The server does not finish its list of changes — sync stopped, local data is "
            "preserved"));
    }
    // Read after the download, so edits made while the pages came in take part in the comparison.
    auto local = VANTLE_TRY(load_local(w.profile));
    auto dups = detect_duplicates(ctx.vault, downloaded, local, state);
    changed.merge(apply_remote_changes(ctx, state, local, downloaded, dups, &w.report));
    // Set only once the download has been applied: a failure above leaves the saved state as it
    // was, and the next pass starts the download over.
    w.dirty = true;
  }

  std::set<std::string> issues;
  // Records the service refused one by one, with their `synced` stamp at
  // the time: once a download moves that stamp, the refusal is void and
  // the record is sent again only if it is still newer.
  std::map<std::string, std::optional<std::int64_t>> refused;
  auto synced_of = [&](const std::string& key) -> std::optional<std::int64_t> {
    auto it = state.synced.find(key);
    if (it == state.synced.end()) return std::nullopt;
    return it->second;
  };
  // Sent in this pass and not yet seen coming back: an answer that got lost
  // after the service stored them still lets their echoes be recognised.
  std::map<std::string, Change> unconfirmed;
  // After a refused or failed upload the next exchange only downloads, so
  // what the service already holds (our own lost-answer uploads, newer
  // versions it refuses ours against) comes in before anything is resent.
  bool download_next = false;
  std::size_t budget = kStartBudget;
  for (int counter = 0;; ++counter) {
    bool more_work = false;
    // Reloaded each round, since applying changes and edits by the user both alter the records.
    auto local = VANTLE_TRY(load_local(w.profile));
    std::vector<Unsealed> list;
    for (Unsealed& u : collect_outgoing(local, state, ctx.device_id, secrets_)) {
      std::string key = record_key(u.change.collection, u.change.id);
      if (sealed_length(u.plaintext.size()) > kMaxBlobChars) {
        issues.insert(key);
        continue;
      }
      if (issues.count(key) || state.retry.count(key)) continue;
      list.push_back(std::move(u));
    }
    std::vector<Change> batch;
    std::size_t total = 0;
    for (Unsealed& u : list) {
      // Leaves the batch empty while list still holds the unsent records, so the finish test below
      // cannot end the pass early.
      if (download_next) break;
      std::size_t cost = u.cost();
      // The first record goes in even when it alone is over the budget, otherwise the batch would
      // stay empty round after round.
      if (batch.size() >= kMaxBatch || (!batch.empty() && total + cost > budget)) break;
      total += cost;
      u.seal(ctx.vault);
      batch.push_back(std::move(u.change));
    }
    for (const Change& c : batch) unconfirmed[record_key(c.collection, c.id)] = c;

    std::uint16_t status = 0;
    auto resp = post_sync(client, state.cursor, batch, state.epoch, &status);
    if (!resp) {
      const std::string& e = resp.error();
      if (e.starts_with("auth:")) return fail(e);
      if (status == 507) w.out.storage_full = true;
      // A failure of a larger batch halves the budget: a total of 1000 leaves 500, and at 1 each
      // batch holds a single record, which isolates the one at fault. A broken connection is not
      // retried for long, since the next exchange is an empty download whose failure ends the
      // pass.
      if (batch.size() >= 2) {
        log_warn(fmt::format("sync: отправка {} записей ({} КБ) не прошла: {} — делю на части",
                             batch.size(), total / 1024, e));
        budget = std::max<std::size_t>(1, total / 2);
      } else if (batch.size() == 1 && e.starts_with("record:")) {
        std::string key = record_key(batch.front().collection, batch.front().id);
        issues.insert(key);
        refused[key] = synced_of(key);
      } else {
        return fail(e);
      }
      ++w.out.refusals;
      download_next = true;
    } else {
      download_next = false;
      if (epochs_differ(resp->epoch, state.epoch)) {
        // Saved at once with cursor 0, so the next pass begins with the full download. dirty is
        // cleared because the state is written here, and pass_body would otherwise write it a
        // second time.
        state.epoch = resp->epoch;
        state.cursor = 0;
        reset_stamps(state);
        w.dirty = false;
        ++w.out.state_saves;
        VANTLE_TRY_STATUS(save_sync_state(w.profile, state));
        return fail(tr("Состояние сервера изменилось. Повторяем полный обмен",
                       "Server state changed. Retrying a full sync"));
      }
      std::vector<Change> to_apply;
      for (Change& c : resp->changes) {
        std::string key = record_key(c.collection, c.id);
        // An own record coming back needs no applying, just its stamps. The sealed text must match
        // too: sealing draws a new nonce, so equal blobs mean exactly this upload, not another one
        // with the same `updated`.
        auto sent = c.device == ctx.device_id ? unconfirmed.find(key) : unconfirmed.end();
        if (sent != unconfirmed.end() && sent->second.updated == c.updated &&
            sent->second.blob == c.blob) {
          unconfirmed.erase(sent);
          state.synced[key] = c.updated;
          state.revisions[key] = c.revision;
        } else {
          to_apply.push_back(std::move(c));
        }
      }
      state.cursor = resp->cursor;
      changed.merge(apply_remote_changes(ctx, state, local, to_apply, {}, &w.report));
      std::erase_if(refused, [&](const auto& r) {
        if (synced_of(r.first) == r.second) return false;
        issues.erase(r.first);
        return true;
      });
      // A stored version kept against an older incoming one goes out again
      // in this pass, not with the next one.
      bool resend = std::any_of(to_apply.begin(), to_apply.end(), [&](const Change& c) {
        auto coll = local.find(c.collection);
        if (coll == local.end()) return false;
        auto rec = coll->second.find(c.id);
        if (rec == coll->second.end() || updated_of(rec->second) <= c.updated) return false;
        auto s = state.synced.find(record_key(c.collection, c.id));
        // Example: incoming 15, local 20, stamp 15. The stamp differs from the local value, so the
        // next collect_outgoing picks the record up.
        return s != state.synced.end() && s->second == c.updated;
      });
      state.issues = issues.size() + state.retry.size() + w.report.dropped;
      w.dirty = true;
      // batch and list are equal in size when everything sendable went out. A download-only round
      // with records waiting fails this test and leads to another exchange.
      if (batch.size() >= list.size() && !resp->more && !resend) {
        w.out.issues = state.issues;
        return {};
      }
      more_work = true;
    }
    // Refused rounds count as well, which bounds the splitting. Reaching the limit is a success
    // with the progress kept; what remains goes with a later pass.
    if (counter == kMaxExchanges - 1) {
      if (more_work) log_info("sync: цикл достиг лимита страниц, обмен продолжится");
      state.issues = issues.size() + state.retry.size() + w.report.dropped;
      w.out.issues = state.issues;
      w.dirty = true;
      return {};
    }
  }
}

void SyncEngine::end_sync_session(const std::string& text) {
  log_warn(fmt::format("sync: {}", text));
  if (auto s = read_session_entry(svc_.credentials())) {
    s->token.clear();
    if (auto w = write_session_data(svc_.credentials(), *s); !w)
      log_error(fmt::format("sync: {}", w.error()));
  }
  // Raised before the wake-ups, so that threads woken by them already see a foreign generation and
  // leave. The pass calling this may be running on one of those threads.
  ++svc_.control().generation;
  svc_.control().request_pass();
  nap_cv_.notify_all();
  {
    std::lock_guard lk(svc_.control().status_mu);
    SyncStatus& st = svc_.control().status;
    st = SyncStatus{};
    st.loggedIn = false;
    st.available = false;
    st.state = "error";
    st.error = tr("Сессия завершена (устройство отключено или пароль сменён) — войди заново",
                  "Session ended (device disconnected or password changed) — sign in again");
  }
  svc_.emit_status();
}

void SyncEngine::after_failure(const std::string& text) {
  if (text.starts_with("auth:")) {
    end_sync_session(text);
    return;
  }
  log_warn(fmt::format("sync: {}", text));
  // Depends on the wording: a change to how the no-answer message begins, in either language, has
  // to be made here too, or lost connections show as errors.
  bool offline = text.starts_with("Нет связи") || text.starts_with("No connection");
  {
    std::lock_guard lk(svc_.control().status_mu);
    svc_.control().status.state = offline ? "offline" : "error";
    svc_.control().status.error = text;
  }
  svc_.emit_status();
}

void SyncEngine::after_success(const PassResult& result) {
  const std::set<std::string>& changed = result.changed;
  svc_.host().apply_synced_settings();
  if (!changed.empty()) {
    json names = json::array();
    for (const auto& n : changed) names.push_back(n);
    svc_.host().emit("sync-changed", names);
  }
  // Credentials that arrived without origin binding are not stored; the
  // status says which ones must be entered again here.
  secrets_.forget_rebound();
  std::vector<std::string> unbound;
  for (const auto& entry : secrets_.unbound_arrivals()) unbound.push_back(entry);
  {
    std::lock_guard lk(svc_.control().status_mu);
    SyncStatus& st = svc_.control().status;
    // The count the pass saved last; the file need not be read back for it.
    std::uint64_t n = result.issues;
    // The branches go from most to least pressing, as the status holds one error text; a leftover
    // count hides the list of unbound credentials.
    if (n > 0 && result.storage_full) {
      st.state = "error";
      st.error = fmt::format(
          fmt::runtime(tr("Место в облаке закончилось — часть записей не синхронизирована ({}). "
                          "Локальные данные сохранены",
                          "Cloud storage is full — some records could not sync ({}). Local data "
                          "is preserved")),
          n);
    } else if (n > 0) {
      st.state = "error";
      st.error = fmt::format(
          fmt::runtime(tr("Часть записей не синхронизирована ({}). Локальные данные сохранены",
                          "Some records could not sync ({}). Local data is preserved")),
          n);
    } else if (!unbound.empty()) {
      st.state = "error";
      st.error = fmt::format(
          fmt::runtime(tr(
              "Ключи старого формата с другого устройства не сохранены — введи их заново: {}",
              "Keys in the old format from another device were not stored — enter them again: {}")),
          fmt::join(unbound, ", "));
    } else {
      st.state = "idle";
      st.error.reset();
    }
    st.lastSync = now_ms();
    if (result.storage_full) log_warn(fmt::format("sync: {}", st.error.value_or("")));
  }
  svc_.emit_status();
}

// ---- Threads

void SyncEngine::nap(std::chrono::milliseconds d, std::uint64_t gen) {
  std::unique_lock lk(nap_mu_);
  nap_cv_.wait_for(lk, d, [&] { return svc_.control().generation.load() != gen; });
}

void SyncEngine::start_threads(std::uint64_t generation) {
  // Counted before the threads exist, so stop_threads cannot see zero while one is still starting.
  // Each thread holds its own reference to the counter, which lets it sign off without touching
  // the engine.
  live_->fetch_add(2);
  std::thread([this, generation, live = live_] {
    worker(generation);
    live->fetch_sub(1);
  }).detach();
  std::thread([this, generation, live = live_] {
    waiter(generation);
    live->fetch_sub(1);
  }).detach();
}

void SyncEngine::stop_threads(std::chrono::milliseconds timeout) {
  ++svc_.control().generation;
  svc_.control().request_pass();
  { std::lock_guard lk(nap_mu_); }
  // Taking and releasing nap_mu_ above waits out a nap that has tested the generation but is not
  // yet waiting; without it this notification could be missed.
  nap_cv_.notify_all();
  auto until = std::chrono::steady_clock::now() + timeout;
  while (live_->load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The pacing is shared by both threads, so a failure seen by one slows the other. pace_mu_ is held
// just around the times, not during the nap or the pass, which may take long.
void SyncEngine::paced_pass(std::uint64_t gen) {
  std::chrono::steady_clock::time_point at;
  {
    std::lock_guard lk(pace_mu_);
    at = next_pass_;
  }
  auto now = std::chrono::steady_clock::now();
  if (at > now) nap(std::chrono::ceil<std::chrono::milliseconds>(at - now), gen);
  if (svc_.control().generation.load() != gen) return;
  PassOutcome out = run_pass();
  if (!out.ran) return;
  std::lock_guard lk(pace_mu_);
  if (out.error || out.refusals > 0) {
    // With a start of 1 s and a maximum of 5 s, failures in a row wait 1, 2, 4, 5 and 5 s; a pass
    // without error or refusal resets it. A pass that succeeded after splitting batches still
    // counts as troubled.
    pass_backoff_ = pass_backoff_.count() == 0 ? opt_.backoff_start
                                               : std::min(pass_backoff_ * 2, opt_.backoff_max);
    next_pass_ = std::chrono::steady_clock::now() + pass_backoff_;
  } else {
    pass_backoff_ = std::chrono::milliseconds(0);
    next_pass_ = {};
  }
}

void SyncEngine::worker(std::uint64_t gen) {
  SyncControl& c = svc_.control();
  c.request_pass();
  for (;;) {
    {
      std::unique_lock lk(c.pending_mu);
      // A plain wait with no predicate: a timeout or a chance wake-up just leads to a pass, so
      // changes are exchanged even when no request comes.
      if (!c.pending && c.generation.load() == gen) c.wake.wait_for(lk, opt_.idle_wait);
      // Cleared before the pass, so a request made while it runs starts another one.
      c.pending = false;
    }
    if (c.generation.load() != gen) return;
    nap(opt_.debounce, gen);
    if (c.generation.load() != gen) return;
    paced_pass(gen);
  }
}

void SyncEngine::waiter(std::uint64_t gen) {
  SyncControl& c = svc_.control();
  if (c.generation.load() != gen) return;
  auto backoff = opt_.backoff_start;
  while (c.generation.load() == gen) {
    // Session and state are read anew each round, as a pass moves the cursor and the session may
    // be gone by then.
    auto session = load_sync_session(svc_.credentials());
    if (!session) return;
    SyncState state = load_sync_state(svc_.profile_dir());
    std::string path = fmt::format("/v1/wait?cursor={}", state.cursor);
    if (state.epoch) path += "&epoch=" + encode_path_segment(*state.epoch);
    bool ok = false;
    auto client = sync_http_agent(session->server, session->token, opt_.client);
    if (client) {
      HttpOutcome o = client->send("GET", path);
      if (o.answered && o.status == 401) {
        // The worker's pass will meet the same refusal and end the session through after_failure,
        // which keeps that step in one place.
        c.request_pass();
        return;
      }
      auto resp = read_response<std::pair<std::int64_t, std::optional<std::string>>>(
          o, [](const json& v) -> Result<std::pair<std::int64_t, std::optional<std::string>>> {
            if (!v.is_object())
              return fail("invalid type: " + json_type_description(v) +
                          ", expected struct WaitResp");
            auto it = v.find("cursor");
            if (it == v.end()) return fail("missing field `cursor`");
            std::int64_t cursor = VANTLE_TRY(json_as_i64(*it));
            std::optional<std::string> epoch;
            if (auto e = v.find("epoch"); e != v.end() && !e->is_null())
              epoch = VANTLE_TRY(json_as_string(*e));
            return std::make_pair(cursor, epoch);
          });
      if (resp) {
        ok = true;
        backoff = opt_.backoff_start;
        // Compared with the state from before the request, so an answer with the same cursor and
        // epoch starts no pass. The pass runs on this thread, and the next wait uses the cursor it
        // saved.
        if ((resp->first != state.cursor || resp->second != state.epoch) &&
            c.generation.load() == gen)
          paced_pass(gen);
      }
    }
    if (!ok) {
      // Only failed waits pause here; after a good answer the next request follows directly. This
      // back-off is separate from the one in paced_pass, which concerns passes.
      nap(backoff, gen);
      backoff = std::min(backoff * 2, opt_.backoff_max);
    }
  }
}

}  // namespace vantle::sync
