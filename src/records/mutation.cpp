/*
 * Checks the part of a change request that is the same for all record types: its kind, the target
 * id, the expected state, and the patch or the order. The record itself is left to the caller,
 * since its type is unknown here.
 */
#include "records/mutation.h"

#include <fmt/format.h>

namespace vantle::records {

std::string conflict_text() {
  return tr("Запись изменилась на другом устройстве. Обнови список и попробуй снова",
            "The record changed on another device. Refresh the list and try again");
}

std::string unexpected_field_text(std::string_view key) {
  return fmt::format("Unexpected field: {}", key);
}

// Mutation<int> is only a carrier for the common fields. needs_value tells the caller to read
// `value` with its own record reader, and it is set only once `kind` has proved to be a string, so
// it means nothing after an error.
FieldResult<Mutation<int>> read_mutation_frame(const json& v, bool& needs_value) {
  if (!v.is_object())
    return std::unexpected(FieldError{"", json_invalid_type(v, "internally tagged enum Mutation")});
  auto it = v.find("kind");
  if (it == v.end()) return std::unexpected(FieldError{"", "missing field `kind`"});
  if (!it->is_string())
    return std::unexpected(FieldError{"kind", json_invalid_type(*it, "variant identifier")});
  const std::string kind = it->get<std::string>();
  Mutation<int> m;
  auto missing = [](const char* key) {
    return std::unexpected(FieldError{"", fmt::format("missing field `{}`", key)});
  };
  FieldReader f(v);
  needs_value = false;
  if (kind == "create" || kind == "restore") {
    m.kind = kind == "create" ? MutationKind::Create : MutationKind::Restore;
    if (!v.contains("value")) return missing("value");
    needs_value = true;
  } else if (kind == "update" || kind == "delete") {
    m.kind = kind == "update" ? MutationKind::Update : MutationKind::Delete;
    // Tested separately so that an absent key gives the "missing field" message with an empty
    // field name, since the fault lies with the whole object.
    if (!v.contains("id")) return missing("id");
    if (!(f.text("id", m.id) && f.opt_i64("expectedUpdated", m.expectedUpdated) &&
          f.opt_text("expectedHash", m.expectedHash)))
      return f.error();
    if (m.kind == MutationKind::Update) {
      if (!v.contains("patch")) return missing("patch");
      // The patch is copied as raw JSON, without any check of its type or keys here.
      m.patch = v.at("patch");
    }
  } else if (kind == "reorder") {
    m.kind = MutationKind::Reorder;
    if (!v.contains("ids")) return missing("ids");
    const json& ids = v.at("ids");
    if (!ids.is_array())
      return std::unexpected(FieldError{"ids", json_invalid_type(ids, "a sequence")});
    // One non-string element rejects the whole order. An empty array is accepted, and repeated ids
    // are kept as sent.
    for (const json& e : ids) {
      if (!e.is_string())
        return std::unexpected(FieldError{"ids", json_invalid_type(e, "a string")});
      m.ids.push_back(e.get<std::string>());
    }
  } else {
    return std::unexpected(
        FieldError{"kind", fmt::format("unknown variant `{}`, expected one of `create`, `update`, "
                                       "`delete`, `restore`, `reorder`",
                                       kind)});
  }
  return m;
}

}  // namespace vantle::records
