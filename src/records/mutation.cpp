#include "records/mutation.h"

#include <fmt/format.h>

namespace vantle::records {

std::string conflict_text() {
  return tr("Запись изменилась на другом устройстве. Обнови список и попробуй снова",
            "The record changed on another device. Refresh the list and try again");
}

std::string unexpected_field_text(std::string_view key) { return fmt::format("Unexpected field: {}", key); }

FieldResult<Mutation<int>> read_mutation_frame(const json& v, bool& needs_value) {
  if (!v.is_object())
    return std::unexpected(FieldError{
        "", fmt::format("invalid type: {}, expected internally tagged enum Mutation", json_type_description(v))});
  auto it = v.find("kind");
  if (it == v.end()) return std::unexpected(FieldError{"", "missing field `kind`"});
  if (!it->is_string())
    return std::unexpected(FieldError{
        "kind", fmt::format("invalid type: {}, expected variant identifier", json_type_description(*it))});
  const std::string kind = it->get<std::string>();
  Mutation<int> m;
  auto missing = [](const char* key) { return std::unexpected(FieldError{"", fmt::format("missing field `{}`", key)}); };
  FieldReader f(v);
  needs_value = false;
  if (kind == "create" || kind == "restore") {
    m.kind = kind == "create" ? MutationKind::Create : MutationKind::Restore;
    if (!v.contains("value")) return missing("value");
    needs_value = true;
  } else if (kind == "update" || kind == "delete") {
    m.kind = kind == "update" ? MutationKind::Update : MutationKind::Delete;
    if (!v.contains("id")) return missing("id");
    if (!(f.text("id", m.id) && f.opt_i64("expectedUpdated", m.expectedUpdated) &&
          f.opt_text("expectedHash", m.expectedHash)))
      return f.error();
    if (m.kind == MutationKind::Update) {
      if (!v.contains("patch")) return missing("patch");
      m.patch = v.at("patch");
    }
  } else if (kind == "reorder") {
    m.kind = MutationKind::Reorder;
    if (!v.contains("ids")) return missing("ids");
    const json& ids = v.at("ids");
    if (!ids.is_array())
      return std::unexpected(
          FieldError{"ids", fmt::format("invalid type: {}, expected a sequence", json_type_description(ids))});
    for (const json& e : ids) {
      if (!e.is_string())
        return std::unexpected(
            FieldError{"ids", fmt::format("invalid type: {}, expected a string", json_type_description(e))});
      m.ids.push_back(e.get<std::string>());
    }
  } else {
    return std::unexpected(FieldError{
        "kind", fmt::format("unknown variant `{}`, expected one of `create`, `update`, `delete`, `restore`, `reorder`",
                            kind)});
  }
  return m;
}

}  // namespace vantle::records
