#pragma once
// One edit of a task or snippet list (create, update, delete, restore,
// reorder) checked against the version the user saw.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"
#include "records/store.h"
#include "util/tr.h"

namespace vantle::records {

enum class MutationKind { Create, Update, Delete, Restore, Reorder };

template <typename T>
struct Mutation {
  MutationKind kind = MutationKind::Create;
  T value{};       // create, restore
  std::string id;  // update, delete
  json patch;      // update
  std::optional<std::int64_t> expectedUpdated;
  std::optional<std::string> expectedHash;
  std::vector<std::string> ids;  // reorder
};

std::string conflict_text();
inline constexpr const char* kExpectedObject = "Expected an object";
inline constexpr const char* kDuplicateRecordId = "Duplicate record id";
std::string unexpected_field_text(std::string_view key);

// Shared part of the Mutation reader: the kind and the keys that do not depend on the record type.
FieldResult<Mutation<int>> read_mutation_frame(const json& v, bool& needs_value);

template <typename T>
FieldResult<Mutation<T>> read_mutation(const json& v, FieldResult<T> (*reader)(const json&)) {
  bool needs_value = false;
  auto frame = read_mutation_frame(v, needs_value);
  if (!frame) return std::unexpected(frame.error());
  Mutation<T> m;
  m.kind = frame->kind;
  m.id = std::move(frame->id);
  m.patch = std::move(frame->patch);
  m.expectedUpdated = frame->expectedUpdated;
  m.expectedHash = std::move(frame->expectedHash);
  m.ids = std::move(frame->ids);
  if (needs_value) {
    auto r = reader(v.at("value"));
    if (!r) return std::unexpected(FieldError{"value", r.error().what});
    m.value = std::move(*r);
  }
  return m;
}

// What an edit needs of its store.
template <typename T>
struct EditStore {
  const RecordCodec<T>* codec = nullptr;
  std::filesystem::path path;
  std::vector<std::string_view> patch_keys;
  // Settles a created record's own fields before it is appended (snippet order).
  std::function<void(const std::vector<T>& list, T& created)> before_append;
  // Runs after a reorder's sort (snippet order renumbering).
  std::function<void(std::vector<T>& list)> after_reorder;
};

namespace detail {
template <typename T>
T* find_target(std::vector<T>& list, const Mutation<T>& m) {
  for (T& r : list) {
    if (r.meta.id != m.id || r.meta.deleted) continue;
    if (m.expectedUpdated && r.meta.updated != *m.expectedUpdated) continue;
    if (m.expectedHash && r.meta.hash != *m.expectedHash) continue;
    return &r;
  }
  return nullptr;
}
}  // namespace detail

// Applies one edit under record_store_lock(): load, check, change, normalise,
// write (also when nothing changed, so the save hook runs). Answers the live
// records in file order, or one error text; nothing is written on failure.
template <typename T>
Result<std::vector<T>> apply_mutation(const EditStore<T>& store, const Mutation<T>& m) {
  const RecordCodec<T>& c = *store.codec;
  std::lock_guard lk(record_store_lock());
  std::optional<detail::CachedFile> kept;
  auto loaded = detail::load_list(c, store.path, c.prefix, &kept);
  if (!loaded) return fail(loaded.error());
  std::vector<T> list = std::move(*loaded);
  // Failures below come before any change: the list goes back to memory as loaded.
  auto refuse = [&](std::string text) -> Result<std::vector<T>> {
    detail::keep_list(store.path, kept, std::move(list));
    return fail(std::move(text));
  };
  std::vector<std::size_t> touched;  // the positions the edit changed

  switch (m.kind) {
    case MutationKind::Create: {
      T rec = m.value;
      rec.meta = RecordMeta{};
      if (store.before_append) store.before_append(list, rec);
      list.push_back(std::move(rec));
      touched.push_back(list.size() - 1);
      break;
    }
    case MutationKind::Update: {
      T* target = detail::find_target(list, m);
      if (!target) return refuse(conflict_text());
      if (!m.patch.is_object()) return refuse(std::string(kExpectedObject));
      json obj = json(record_to_json(c, *target));
      for (auto it = m.patch.begin(); it != m.patch.end(); ++it) {  // keys in ascending order
        if (std::find(store.patch_keys.begin(), store.patch_keys.end(), it.key()) ==
            store.patch_keys.end())
          return refuse(unexpected_field_text(it.key()));
        obj[it.key()] = it.value();
      }
      auto r = c.read(obj);
      if (!r) return refuse(r.error().what);
      r->meta = target->meta;
      *target = std::move(*r);
      touched.push_back(static_cast<std::size_t>(target - list.data()));
      break;
    }
    case MutationKind::Delete: {
      T* target = detail::find_target(list, m);
      if (!target) return refuse(conflict_text());
      T tomb = make_tombstone<T>(target->meta.id);
      tomb.meta.updated = stamp_rule(target->meta.updated, now_ms());
      tomb.meta.deletedFrom = target->meta.updated;
      tomb.meta.deletedFromHash = target->meta.hash;
      *target = std::move(tomb);
      touched.push_back(static_cast<std::size_t>(target - list.data()));
      break;
    }
    case MutationKind::Restore: {
      T* target = nullptr;
      for (T& r : list) {
        if (r.meta.id == m.value.meta.id && r.meta.deleted && r.meta.deletedFrom &&
            r.meta.deletedFromHash && *r.meta.deletedFrom == m.value.meta.updated &&
            *r.meta.deletedFromHash == m.value.meta.hash) {
          target = &r;
          break;
        }
      }
      if (!target) return refuse(conflict_text());
      T rec = m.value;
      rec.meta = RecordMeta{};
      rec.meta.id = target->meta.id;
      rec.meta.updated = target->meta.updated;
      *target = std::move(rec);
      touched.push_back(static_cast<std::size_t>(target - list.data()));
      break;
    }
    case MutationKind::Reorder: {
      std::map<std::string, std::size_t> pos;
      for (std::size_t i = 0; i < m.ids.size(); ++i)
        if (!pos.emplace(m.ids[i], i).second) return refuse(std::string(kDuplicateRecordId));
      auto key = [&](const T& r) {
        auto it = pos.find(r.meta.id);
        return std::pair<bool, std::size_t>(r.meta.deleted,
                                            it == pos.end() ? SIZE_MAX : it->second);
      };
      std::stable_sort(list.begin(), list.end(),
                       [&](const T& a, const T& b) { return key(a) < key(b); });
      if (store.after_reorder) {
        store.after_reorder(list);
        for (std::size_t i = 0; i < list.size(); ++i) touched.push_back(i);
      }
      break;
    }
  }

  // The loaded list was normalised: only what the edit touched needs a look.
  normalize_touched(c, list, touched);
  std::vector<T> live;
  live.reserve(list.size());
  for (const T& r : list)
    if (!r.meta.deleted) live.push_back(r);
  VANTLE_TRY_STATUS(detail::save_and_keep(c, store.path, std::move(list), true));
  return live;
}

}  // namespace vantle::records
