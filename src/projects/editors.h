#pragma once
// Code editors: the known ones, finding the installed ones, resolving the
// `editor` setting to one program, and starting it on a folder or a file.
// Nothing is cached: every call looks afresh, so a new install shows at once.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::projects {

struct Editor {
  std::string name;  // display name; also the place reported after opening
  std::string path;
  bool light = true;  // opens a single file quickly (false for the JetBrains IDEs)
  bool text_only =
      false;  // a plain text editor: last in the list, never the automatic project choice
  bool operator==(const Editor&) const = default;
};

struct EditorRow {
  std::string_view file;  // program file name (lower case)
  std::string_view name;
  bool light;
  bool text_only;
};

// --- Windows rules (pure) -----------------------------------------------------

extern const std::vector<EditorRow> WINDOWS_EDITOR_TABLE;
// Absolute drive path (plain or verbatim) whose extension is "exe".
bool windows_is_local_exe_path(std::string_view text);
bool windows_is_valid_editor_setting(std::string_view setting);
// The table row of a path's file name, ignoring case.
std::optional<EditorRow> windows_editor_for_file(std::string_view path);
// Candidate program paths in detection order. env: variable lookup; list: a folder's entry names.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
using ListDir = std::function<std::vector<std::string>(const std::string&)>;
std::vector<std::string> windows_editor_candidates(const EnvLookup& env, const ListDir& list);

// --- this platform -------------------------------------------------------------

extern const std::vector<EditorRow> EDITOR_TABLE;
std::optional<EditorRow> editor_for_file(std::string_view path);
// Light editors first; among equals, plain text editors last; otherwise stable.
void sort_editors(std::vector<Editor>& editors);
// Empty or "auto"; an absolute path; or a command name of [A-Za-z0-9._-].
bool is_valid_editor_setting(std::string_view setting);

std::vector<Editor> detect_editors(platform::Processes& procs);
ordered_json editors_json(const std::vector<Editor>& editors);
Result<Editor> resolve_editor(platform::Processes& procs, const std::string& setting);
Status open_in_code_editor(platform::Processes& procs, const Editor& editor,
                           const std::string& target);
// One file in the configured editor when it is light, else the first light one
// found, else the desktop's default handler for the file.
Status open_in_editor(const platform::Platform& p, const std::string& setting,
                      const std::string& file);

}  // namespace vantle::projects
