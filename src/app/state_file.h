#pragma once
// state.json: the State record, always written whole with its seven keys.
#include <filesystem>
#include <optional>
#include <string>

#include "app/state_record.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::app {

struct AppState;

ordered_json state_to_json(const State& s);
// Lenient per key, strict per value: a wrong type, null or a repeated key
// refuses the whole text.
Result<State> state_from_text(std::string_view text);

// Never fails: a missing file gives the defaults, written at once; a file
// that can't be read or parsed gives the defaults (logged) and is copied
// aside as "<name>.bad" before anything can overwrite it.
State load_state(const std::filesystem::path& path);
// As load_state, but a missing file gives nullopt and nothing is written
// (for callers that write the file themselves at once).
std::optional<State> read_state_file(const std::filesystem::path& path);
Status write_state_file(const std::filesystem::path& path, const State& s);
void save_state_logged(const std::filesystem::path& path, const State& s);
// Writes the State of `st` under its lock.
void save_state(AppState& st);

}  // namespace vantle::app
