/*
 * Binds the snippet type to the generic record-file templates through one codec and adds the
 * upkeep of `order`, which they know nothing about. A load renumbers the live records by their
 * place in the file and writes the file back when a number moved. A whole-list save ends in such a
 * load, so list position decides the final numbers. Single edits go through an EditStore whose
 * hooks choose numbers for new and reordered records.
 */
#include "records/snippets.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "util/clock.h"

namespace vantle::records {

FieldResult<Snippet> read_snippet(const json& v) {
  if (auto o = expect_object(v, "Snippet"); !o) return std::unexpected(o.error());
  Snippet s;
  FieldReader f(v);
  // The chain stops at the first field that fails, so no later field is read after it.
  if (!(f.text("group", s.group) && f.text("title", s.title) && f.text("text", s.text) &&
        f.opt_i64("order", s.order)))
    return f.error();
  auto m = read_record_meta(v);
  if (!m) return std::unexpected(m.error());
  s.meta = std::move(*m);
  return s;
}

namespace {
// Feeds both the file layout and the content hash. A field added here changes the hash of each
// live record that emits it, and the next normalising load then restamps those records.
void emit_snippet_own(const Snippet& s, FieldSink& o) {
  o.text("group", s.group);
  o.text("title", s.title);
  o.text("text", s.text);
  if (s.order) o.integer("order", *s.order);
}
}  // namespace

// The null `write_own` is never called, because the templates test `emit_own` first.
const RecordCodec<Snippet> kSnippetCodec{"s", read_snippet, nullptr, emit_snippet_own};

Result<std::vector<Snippet>> load_snippets_file(const std::filesystem::path& path) {
  return load_record_file(kSnippetCodec, path);
}
bool normalize_snippets(std::vector<Snippet>& list) {
  return normalize_records(kSnippetCodec, list);
}
Status save_snippets_file(const std::filesystem::path& path, const std::vector<Snippet>& list) {
  return save_record_file(kSnippetCodec, path, list);
}
std::string snippet_hash(const Snippet& s) {
  return record_hash(kSnippetCodec, s);
}
ordered_json snippet_to_json_value(const Snippet& s) {
  return record_to_json(kSnippetCodec, s);
}
Snippet snippet_tombstone(const std::string& id) {
  return make_tombstone<Snippet>(id);
}

Result<std::vector<Snippet>> load_snippets(const std::filesystem::path& path) {
  std::lock_guard lk(record_store_lock());
  auto loaded = load_snippets_file(path);
  if (!loaded) return fail(loaded.error());
  std::vector<Snippet>& list = *loaded;
  // Must be taken before the loop below, which gives every live record a number.
  bool had_order = std::any_of(list.begin(), list.end(),
                               [](const Snippet& s) { return !s.meta.deleted && s.order; });
  bool renumbered = false;
  std::int64_t count = 0;
  // Tombstones use up no number: live orders 0, 2 and unset become 0, 1 and 2.
  for (Snippet& s : list) {
    if (s.meta.deleted) continue;
    if (!s.order || *s.order != count) {
      s.order = count;
      renumbered = true;
    }
    ++count;
  }
  if (renumbered) {
    const std::int64_t now = now_ms();
    for (Snippet& s : list) {
      if (s.meta.deleted) continue;
      // The hash covers `order`, so a stale one would make the next normalising restamp the
      // record. Clocks move only if some live record already had a number; first-time numbering
      // leaves `updated` alone.
      s.meta.hash = snippet_hash(s);
      if (had_order) s.meta.updated = stamp_rule(s.meta.updated, now);
    }
    VANTLE_TRY_STATUS(save_snippets_file(path, list));
  }
  // Tombstones are dropped only from the answer, after the save, so the file keeps them.
  return live_only(std::move(list));
}

Result<std::vector<Snippet>> save_snippets(const std::filesystem::path& path,
                                           std::vector<Snippet> given) {
  // replace_whole_list releases the lock before the fresh listing takes it again.
  auto saved = replace_whole_list(kSnippetCodec, path, std::move(given));
  if (!saved) return fail(saved.error());
  return load_snippets(path);
}

Result<std::vector<Snippet>> mutate_snippet(const std::filesystem::path& path,
                                            const Mutation<Snippet>& change) {
  EditStore<Snippet> store;
  store.codec = &kSnippetCodec;
  store.path = path;
  // `order` is not among these keys; the two hooks below set it.
  store.patch_keys = {"group", "title", "text"};
  store.before_append = [](const std::vector<Snippet>& list, Snippet& created) {
    if (created.order) return;
    // Counts tombstones too, unlike the maximum below. If no record has a number, the new one
    // stays unnumbered until a load numbers the list.
    bool any =
        std::any_of(list.begin(), list.end(), [](const Snippet& s) { return s.order.has_value(); });
    if (!any) return;
    std::optional<std::int64_t> max;
    for (const Snippet& s : list)
      if (!s.meta.deleted && s.order && (!max || *s.order > *max)) max = s.order;
    // Live orders 0, 1 and 4 give 5. With numbers only on tombstones the result is 0, and at the
    // largest value it repeats that value, since adding 1 would overflow.
    if (!max)
      created.order = 0;
    else
      created.order = *max == std::numeric_limits<std::int64_t>::max() ? *max : *max + 1;
  };
  store.after_reorder = [](std::vector<Snippet>& list) {
    std::int64_t n = 0;
    for (Snippet& s : list)
      if (!s.meta.deleted) s.order = n++;
  };
  return apply_mutation(store, change);
}

// Sets no ids or hashes; normalising fills them in when the list is saved. The {{...}} marks are
// stored as they stand.
std::vector<Snippet> default_snippets(bool english) {
  struct Row {
    const char* group;
    const char* ru;
    const char* en;
    const char* text;
  };
  static const Row rows[] = {
      {"git", "Статус", "Status", "git status -sb"},
      {"git", "Обновить с rebase", "Pull with rebase", "git pull --rebase --autostash"},
      {"git", "Коммит фичи", "Feature commit", "git commit -m \"feat({{project}}): \""},
      {"git", "Последние коммиты", "Recent commits", "git log --oneline --graph -15"},
      {"npm", "Dev-сервер", "Dev server", "npm run dev"},
      {"npm", "Tauri dev", "Tauri dev", "npm run tauri dev"},
      {"docker", "Поднять стек", "Start the stack", "docker compose up -d --build"},
      {"docker", "Логи сервисов", "Service logs", "docker compose logs -f --tail=100"},
      {"text", "Сегодняшняя дата", "Today\u2019s date", "{{date}}"},
  };
  std::vector<Snippet> out;
  std::int64_t n = 0;
  for (const Row& r : rows) {
    Snippet s;
    s.group = r.group;
    s.title = english ? r.en : r.ru;
    s.text = r.text;
    s.order = n++;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vantle::records
