/*
 * Converts the sync position and single changes to JSON and back, and keeps the position in a file
 * in the profile folder. Reading is all or nothing: a value of the wrong type fails the whole
 * parse, and load_sync_state turns that failure into the default state. Changes held for retry use
 * the same form as on the wire, so read_change and change_to_json serve both and have to stay in
 * step.
 */
#include "sync/sync_state.h"

#include <fmt/format.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "util/atomic_write.h"

namespace vantle::sync {

namespace fs = std::filesystem;

ordered_json change_to_json(const Change& c) {
  ordered_json j;
  j["collection"] = c.collection;
  j["id"] = c.id;
  j["updated"] = c.updated;
  j["deleted"] = c.deleted;
  // An absent blob is written as null while an absent base_revision is left out; read_change takes
  // null and a missing key alike for both.
  j["blob"] = c.blob ? ordered_json(*c.blob) : ordered_json(nullptr);
  j["device"] = c.device;
  if (c.base_revision) j["base_revision"] = *c.base_revision;
  j["revision"] = c.revision;
  return j;
}

namespace {

Result<std::int64_t> read_i64(const json& v, std::string_view key) {
  auto r = json_as_i64(v);
  if (!r) return fail(fmt::format("{} for `{}`", r.error(), key));
  return *r;
}

}  // namespace

Result<Change> read_change(const json& v) {
  if (!v.is_object())
    return fail("invalid type: " + json_type_description(v) + ", expected struct Change");
  Change c;
  // The pointer returned leads into v, so it is good only while v lives.
  auto req = [&](const char* key) -> Result<const json*> {
    auto it = v.find(key);
    if (it == v.end()) return fail(fmt::format("missing field `{}`", key));
    return &*it;
  };
  {
    const json* p = VANTLE_TRY(req("collection"));
    c.collection = VANTLE_TRY(json_as_string(*p));
    p = VANTLE_TRY(req("id"));
    c.id = VANTLE_TRY(json_as_string(*p));
    p = VANTLE_TRY(req("updated"));
    c.updated = VANTLE_TRY(read_i64(*p, "updated"));
  }
  // From here on the fields are optional and a missing key keeps the default of Change. Null is
  // skipped for blob and base_revision only; for the others it goes to the type conversion.
  if (auto it = v.find("deleted"); it != v.end()) c.deleted = VANTLE_TRY(json_as_bool(*it));
  if (auto it = v.find("blob"); it != v.end() && !it->is_null())
    c.blob = VANTLE_TRY(json_as_string(*it));
  if (auto it = v.find("device"); it != v.end()) c.device = VANTLE_TRY(json_as_string(*it));
  if (auto it = v.find("base_revision"); it != v.end() && !it->is_null())
    c.base_revision = VANTLE_TRY(read_i64(*it, "base_revision"));
  if (auto it = v.find("revision"); it != v.end())
    c.revision = VANTLE_TRY(read_i64(*it, "revision"));
  return c;
}

// "notes" and "42" give "notes/42". Keys stay distinct only while collection names hold no slash,
// since "a/b" with "c" and "a" with "b/c" give the same text.
std::string record_key(std::string_view collection, std::string_view id) {
  return fmt::format("{}/{}", collection, id);
}

namespace {

// An object with the map's keys in the map's order. Appended straight to the
// object's storage: the keys are already unique, and ordered_json's own
// insert looks each key up linearly, which is quadratic for a state of
// thousands of records.
template <typename V, typename F>
ordered_json object_of(const std::map<std::string, V>& m, F&& value) {
  ordered_json o = ordered_json::object();
  // ordered_json's object type derives from a vector of key and value pairs. The cast reaches that
  // base, whose emplace_back appends without a lookup.
  auto& items =
      static_cast<ordered_json::object_t::Container&>(o.get_ref<ordered_json::object_t&>());
  items.reserve(m.size());
  for (const auto& [k, v] : m) items.emplace_back(k, value(v));
  return o;
}

}  // namespace

// The maps are sorted by key, so equal states give equal JSON.
ordered_json sync_state_to_json(const SyncState& s) {
  auto same = [](std::int64_t v) { return ordered_json(v); };
  ordered_json j;
  j["cursor"] = s.cursor;
  j["synced"] = object_of(s.synced, same);
  j["revisions"] = object_of(s.revisions, same);
  j["epoch"] = s.epoch ? ordered_json(*s.epoch) : ordered_json(nullptr);
  j["retry"] = object_of(s.retry, change_to_json);
  j["issues"] = s.issues;
  return j;
}

namespace {

Result<SyncState> parse_state(const json& doc) {
  if (!doc.is_object()) return fail("not an object");
  SyncState s;
  if (auto it = doc.find("cursor"); it != doc.end()) s.cursor = VANTLE_TRY(json_as_i64(*it));
  for (const char* key : {"synced", "revisions"}) {
    auto it = doc.find(key);
    if (it == doc.end()) continue;
    if (!it->is_object()) return fail("not an object");
    // Both maps have the same shape and share this loop; the key picks the one to fill.
    auto& target = std::string_view(key) == "synced" ? s.synced : s.revisions;
    for (const auto& [k, v] : it->items()) target[k] = VANTLE_TRY(json_as_i64(v));
  }
  if (auto it = doc.find("epoch"); it != doc.end() && !it->is_null())
    s.epoch = VANTLE_TRY(json_as_string(*it));
  if (auto it = doc.find("retry"); it != doc.end()) {
    if (!it->is_object()) return fail("not an object");
    for (const auto& [k, v] : it->items()) s.retry[k] = VANTLE_TRY(read_change(v));
  }
  if (auto it = doc.find("issues"); it != doc.end()) s.issues = VANTLE_TRY(json_as_u64(*it));
  return s;
}

}  // namespace

SyncState load_sync_state(const fs::path& profile_dir) {
  std::ifstream in(profile_dir / kSyncStateFile, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  // A read error midway would leave a partial text, so it is treated like a missing file.
  if (in.bad()) return {};
  auto doc = parse_json_strict(ss.str());
  if (!doc) return {};
  auto s = parse_state(*doc);
  if (!s) return {};
  // The state sits inside the Result, so without the move it would be copied, maps and all.
  return std::move(*s);
}

Status save_sync_state(const fs::path& profile_dir, const SyncState& s) {
  return atomic_write(profile_dir / kSyncStateFile, json_pretty(sync_state_to_json(s)));
}

}  // namespace vantle::sync
