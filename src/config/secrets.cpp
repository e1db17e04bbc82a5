/*
 * Keeps secrets.json in step with the credential store: a record says that a credential exists,
 * never what it holds. One codec describes the record for loading, normalizing, saving and
 * hashing. Storing and removing both run as a callback inside edit_secrets, which holds the record
 * store lock from load to write. Reconciliation takes a snapshot of the live ids, then probes the
 * credential store and passes what the index lacks to the storing path.
 */
#include "config/secrets.h"

#include <fmt/format.h>

#include <set>

#include "config/credentials.h"
#include "records/mail_accounts.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/random.h"

namespace vantle::config {

namespace fs = std::filesystem;

namespace {

// The shape is checked before any field is read, and the && chain stops at the first field that
// fails. The shared record metadata is read last, from the same object.
records::FieldResult<Secret> read_secret(const json& v) {
  if (auto o = records::expect_object(v, "Secret"); !o) return std::unexpected(o.error());
  Secret s;
  records::FieldReader f(v);
  if (!(f.text("kind", s.kind) && f.text("name", s.name) && f.text("rev", s.rev))) return f.error();
  auto m = records::read_record_meta(v);
  if (!m) return std::unexpected(m.error());
  s.meta = std::move(*m);
  return s;
}

void write_secret_own(const Secret& s, ordered_json& o) {
  o["kind"] = s.kind;
  o["name"] = s.name;
  o["rev"] = s.rev;
}

// Builds the record id that storing, removing and reconciling all match on: kind "ai" with name
// "groq" gives "ai:groq".
std::string entry_name(std::string_view kind, std::string_view name) {
  return fmt::format("{}:{}", kind, name);
}

}  // namespace

// A new field of Secret needs a line in both functions named here, or it is lost when a file is
// loaded and saved again.
const records::RecordCodec<Secret> kSecretCodec{"k", read_secret, write_secret_own};

Result<std::vector<Secret>> load_secrets(const fs::path& path) {
  return records::load_record_file(kSecretCodec, path);
}
bool normalize_secrets(std::vector<Secret>& list) {
  return records::normalize_records(kSecretCodec, list);
}
Status write_secrets(const fs::path& path, const std::vector<Secret>& list) {
  return records::save_record_file(kSecretCodec, path, list);
}
std::string secret_hash(const Secret& s) {
  return records::record_hash(kSecretCodec, s);
}
ordered_json secret_to_json_value(const Secret& s) {
  return records::record_to_json(kSecretCodec, s);
}

namespace {
// One load-change-write of secrets.json under record_store_lock(); failures
// are logged and leave the file as it was.
template <typename Change>
void edit_secrets(const fs::path& profile_dir, Change&& change) {
  fs::path path = profile_dir / kSecretsFile;
  // Held across load, change and write; otherwise two edits could start from the same list and the
  // later write would drop the earlier one.
  std::lock_guard lk(records::record_store_lock());
  auto list = load_secrets(path);
  // Returning here keeps an unreadable file from being overwritten with a list that lacks its
  // records.
  if (!list) {
    log_warn(fmt::format("secrets.json: {}", list.error()));
    return;
  }
  change(*list);
  if (auto w = write_secrets(path, *list); !w) log_warn(fmt::format("secrets.json: {}", w.error()));
}
}  // namespace

void put_secret_entry(const fs::path& profile_dir, std::string_view kind, std::string_view name) {
  Secret fresh;
  fresh.meta.id = entry_name(kind, name);
  fresh.kind = std::string(kind);
  fresh.name = std::string(name);
  // Drawn on every call, so storing under an existing name still changes the record.
  fresh.rev = random_hex(8);
  edit_secrets(profile_dir, [&](std::vector<Secret>& list) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Secret& s) { return s.meta.id == fresh.meta.id; });
    if (it != list.end()) {
      // The old metadata is set aside because the assignment below replaces the whole record,
      // metadata included. Only the deleted flag is cleared, which is how a tombstone comes back
      // to life.
      records::RecordMeta keep = it->meta;
      keep.deleted = false;
      *it = fresh;
      it->meta = keep;
    } else {
      list.push_back(fresh);
    }
    normalize_secrets(list);
  });
}

void remove_secret_entry(const fs::path& profile_dir, std::string_view kind,
                         std::string_view name) {
  const std::string id = entry_name(kind, name);
  edit_secrets(profile_dir, [&](std::vector<Secret>& list) {
    const std::int64_t now = now_ms();
    for (Secret& s : list) {
      // Existing tombstones are skipped, so removing twice does not stamp them again.
      if (s.meta.deleted || s.meta.id != id) continue;
      // Starting from a blank Secret empties kind, name and rev; the id alone still tells which
      // entry was removed. The old stamp has to be read before s is overwritten.
      Secret t;
      t.meta.id = id;
      t.meta.deleted = true;
      t.meta.updated = records::stamp_rule(s.meta.updated, now);
      s = std::move(t);
    }
  });
}

void reconcile_secrets(const fs::path& profile_dir, platform::Credentials* creds,
                       const ReconcileSources& sources) {
  std::set<std::string> live;
  {
    // The lock covers only this snapshot, since put_secret_entry takes it again below. If the load
    // fails, live stays empty, but edit_secrets also has to load the file before it can write.
    std::lock_guard lk(records::record_store_lock());
    if (auto list = load_secrets(profile_dir / kSecretsFile))
      for (const Secret& s : *list)
        if (!s.meta.deleted) live.insert(s.meta.id);
  }
  auto one = [&](std::string_view kind, std::string_view service, const std::string& name) {
    // Tombstones are not in live, so a credential that is still stored revives its deleted record.
    if (live.count(entry_name(kind, name))) return;
    auto entry = open_credential_entry(creds, service, name);
    if (!entry) return;
    auto value = entry->read();
    if (!value || !*value) return;  // nothing stored (or the store failed): skip quietly
    put_secret_entry(profile_dir, kind, name);
  };
  for (const auto& id : sources.mail_account_ids) one("mail", kMailService, id);
  for (const auto& id : sources.ai_connection_ids) one("ai", kAiService, id);
  // Voice entries are named after these fixed presets, so they need no list from the sources.
  for (const char* preset : {"groq", "openai", "custom"}) one("voice", kVoiceService, preset);
}

}  // namespace vantle::config
