#pragma once
// Snippets: short texts kept in groups, stored in snippets.json ("s" ids).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/mutation.h"
#include "records/record.h"
#include "records/store.h"

namespace vantle::records {

struct Snippet {
  RecordMeta meta;
  std::string group;
  std::string title;
  std::string text;
  std::optional<std::int64_t> order;  // written only when set
};

FieldResult<Snippet> read_snippet(const json& v);
extern const RecordCodec<Snippet> kSnippetCodec;

// File functions: the caller holds record_store_lock().
Result<std::vector<Snippet>> load_snippets_file(const std::filesystem::path& path);
bool normalize_snippets(std::vector<Snippet>& list);
Status save_snippets_file(const std::filesystem::path& path, const std::vector<Snippet>& list);

std::string snippet_hash(const Snippet& s);
ordered_json snippet_to_json_value(const Snippet& s);
Snippet snippet_tombstone(const std::string& id);

// The live snippets in file order with `order` renumbered (rewrites the file
// when the numbering changed). Takes record_store_lock() itself.
Result<std::vector<Snippet>> load_snippets(const std::filesystem::path& path);

// Replaces the whole list; answers the fresh load_snippets.
Result<std::vector<Snippet>> save_snippets(const std::filesystem::path& path,
                                           std::vector<Snippet> given);

// One edit; answers the live snippets right after it.
Result<std::vector<Snippet>> mutate_snippet(const std::filesystem::path& path,
                                            const Mutation<Snippet>& change);

// The nine snippets of a first start, titles in the given language.
std::vector<Snippet> default_snippets(bool english);

}  // namespace vantle::records
