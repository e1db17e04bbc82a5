/*
 * Moves the shared part of the configuration to and from shared.json. On the way out, the shared
 * keys are projected from the serialized Config and stored in one record under the record store
 * lock. On the way in, synced_settings_to_apply decides whether the stored settings differ from
 * the local ones, and merge_synced_settings lays them over the local configuration. Both
 * directions use the same key list, so settings outside it stay on this PC.
 */
#include "config/shared.h"

#include <fmt/format.h>

#include "util/log.h"

namespace vantle::config {

namespace fs = std::filesystem;

namespace {

records::FieldResult<Shared> read_shared(const json& v) {
  if (auto o = records::expect_object(v, "Shared"); !o) return std::unexpected(o.error());
  Shared s;
  records::FieldReader f(v);
  // The settings are taken as one object without looking at single keys; their values are checked
  // later, when merge_synced_settings parses the merged result.
  if (!f.object("settings", s.settings)) return f.error();
  auto m = records::read_record_meta(v);
  if (!m) return std::unexpected(m.error());
  s.meta = std::move(*m);
  return s;
}

void write_shared_own(const Shared& s, ordered_json& o) {
  o["settings"] = ordered_json(s.settings);
}

}  // namespace

const records::RecordCodec<Shared> kSharedCodec{"g", read_shared, write_shared_own};

json shared_settings_of(const Config& c) {
  json all = serialize_config(c);
  json out = json::object();
  for (auto key : kSharedKeys) {
    auto it = all.find(std::string(key));
    // A key that serialize_config leaves out is left out here too, rather than written as null.
    if (it != all.end()) out[std::string(key)] = *it;
  }
  return out;
}

Result<std::vector<Shared>> load_shared_settings(const fs::path& path) {
  return records::load_record_file(kSharedCodec, path);
}

bool normalize_shared_records(std::vector<Shared>& list) {
  return records::normalize_records(kSharedCodec, list);
}

Status save_shared_file(const fs::path& path, const std::vector<Shared>& list) {
  return records::save_record_file(kSharedCodec, path, list);
}

std::string shared_hash(const Shared& s) {
  return records::record_hash(kSharedCodec, s);
}

void write_shared_settings(const fs::path& profile_dir, const Config& c) {
  // The projection needs only the Config, so it is built before the lock is taken.
  json settings = shared_settings_of(c);
  fs::path path = profile_dir / kSharedFile;
  std::lock_guard lk(records::record_store_lock());
  auto list = load_shared_settings(path);
  // An unreadable file is left alone; going on would replace its records with this one.
  if (!list) {
    log_warn(fmt::format("shared.json: {}", list.error()));
    return;
  }
  auto it = std::find_if(list->begin(), list->end(),
                         [](const Shared& s) { return s.meta.id == kSharedRecordId; });
  if (it != list->end()) {
    it->settings = std::move(settings);
    // Only the flag changes here; the rest of the metadata stays with the record.
    it->meta.deleted = false;
  } else {
    Shared s;
    s.meta.id = std::string(kSharedRecordId);
    s.settings = std::move(settings);
    list->push_back(std::move(s));
  }
  normalize_shared_records(*list);
  if (auto w = save_shared_file(path, *list); !w)
    log_warn(fmt::format("shared.json: {}", w.error()));
}

Config merge_synced_settings(const Config& local, const json& synced) {
  // Starting from the full local form means a key missing from synced keeps its local value. For
  // example, synced settings holding only "uiLang" change that one key.
  json merged = serialize_config(local);
  for (auto key : kSharedKeys) {
    auto it = synced.find(std::string(key));
    if (it != synced.end()) merged[std::string(key)] = *it;
  }
  auto r = parse_shared_config(merged);
  // The merged object is parsed as a whole, so one bad value discards all the synced values, not
  // just its own.
  if (!r) return local;
  // The legacy fields are not part of any JSON form; keep the ones in memory.
  r->aiPreset = local.aiPreset;
  r->aiKind = local.aiKind;
  r->aiBaseUrl = local.aiBaseUrl;
  r->aiModel = local.aiModel;
  return *r;
}

std::optional<json> synced_settings_to_apply(const fs::path& profile_dir, const Config& local) {
  std::optional<json> synced;
  {
    std::lock_guard lk(records::record_store_lock());
    auto list = load_shared_settings(profile_dir / kSharedFile);
    // A load failure counts as nothing to apply and is not logged here.
    if (!list) return std::nullopt;
    for (const auto& s : *list)
      if (!s.meta.deleted) {
        synced = s.settings;
        // Takes the first live record whatever its id, while write_shared_settings looks for
        // kSharedRecordId.
        break;
      }
  }
  if (!synced || synced->empty()) return std::nullopt;
  // Equality with the local projection ends the exchange: settings that are already in force are
  // not applied again. A record lacking some shared key that the projection has still counts as
  // different.
  if (shared_settings_of(local) == *synced) return std::nullopt;
  return synced;
}

}  // namespace vantle::config
