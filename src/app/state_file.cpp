/*
 * Turns a State into JSON text and back, and keeps it in a file. Reading goes through
 * read_state_file, which hands the checked text to state_from_text; on a failure other than a
 * missing file it logs, copies the file aside and returns the defaults. Writing goes through
 * state_to_json and write_state_file, which replaces the file whole. save_state does this for the
 * shared state and holds its lock meanwhile.
 */
#include "app/state_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "app/app_state.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/os.h"
#include "util/utf8.h"

namespace vantle::app {
namespace {

Result<std::vector<std::string>> read_texts(const json& v) {
  if (!v.is_array()) return fail(json_invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(VANTLE_TRY(json_as_string(e)));
  return out;
}

Result<std::map<std::string, std::int64_t>> read_times(const json& v) {
  if (!v.is_object()) return fail(json_invalid_type(v, "a map"));
  std::map<std::string, std::int64_t> out;
  for (const auto& [k, e] : v.items()) out[k] = VANTLE_TRY(json_as_i64(e));
  return out;
}

// A missing key keeps the default; a present one must read.
template <typename T, typename Reader>
Status read_field(const json& j, const char* key, T& out, Reader&& read) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  // The value lands in `out` only once it has read without error; the error text gets the key in
  // front, as in "deviceId: ...".
  auto r = read(*it);
  if (!r) return fail(fmt::format("{}: {}", key, r.error()));
  out = std::move(*r);
  return {};
}

// Keeps the damaged file for the user before a later save replaces it.
// A folder in the file's place is not copied.
void copy_aside(const std::filesystem::path& path) {
  auto kept = keep_bad_copy(path);
  if (!kept) {
    auto bad = path;
    bad += ".bad";
    log_error(
        fmt::format("{}: не удалось сохранить копию: {}", os::path_to_utf8(bad), kept.error()));
  } else if (*kept) {
    log_warn(fmt::format("{}: копия повреждённого файла сохранена в {}", os::path_to_utf8(path),
                         (*kept)->string()));
  }
}

}  // namespace

ordered_json state_to_json(const State& s) {
  // ordered_json keeps insertion order, so the keys land in the file in the order below on every
  // save.
  ordered_json j = ordered_json::object();
  j["pinnedShots"] = s.pinnedShots;
  j["pinnedProjects"] = s.pinnedProjects;
  j["clonedProjects"] = s.clonedProjects;
  // Set first, so an empty map is written as {} instead of leaving the key out.
  j["recentProjects"] = ordered_json::object();
  for (const auto& [k, v] : s.recentProjects) j["recentProjects"][k] = v;
  j["vantleX"] = s.vantleX;
  j["reminded"] = ordered_json::object();
  for (const auto& [k, v] : s.reminded) j["reminded"][k] = v;
  j["deviceId"] = s.deviceId;
  return j;
}

Result<State> state_from_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error().text());
  const json& j = *parsed;
  if (!j.is_object()) return fail(json_invalid_type(j, "struct State"));
  // Keys other than the seven below are ignored, so the next save drops them from the file.
  State s;
  VANTLE_TRY_STATUS(read_field(j, "pinnedShots", s.pinnedShots, read_texts));
  VANTLE_TRY_STATUS(read_field(j, "pinnedProjects", s.pinnedProjects, read_texts));
  VANTLE_TRY_STATUS(read_field(j, "clonedProjects", s.clonedProjects, read_texts));
  VANTLE_TRY_STATUS(read_field(j, "recentProjects", s.recentProjects, read_times));
  VANTLE_TRY_STATUS(read_field(j, "vantleX", s.vantleX, json_as_f64));
  VANTLE_TRY_STATUS(read_field(j, "reminded", s.reminded, read_times));
  VANTLE_TRY_STATUS(read_field(j, "deviceId", s.deviceId, json_as_string));
  return s;
}

State load_state(const std::filesystem::path& path) {
  if (auto s = read_state_file(path)) return *s;
  State def;
  save_state_logged(path, def);
  return def;
}

std::optional<State> read_state_file(const std::filesystem::path& path) {
  std::string text;
  // Binary: Windows' text mode would turn "\r\n" inside values into "\n".
  std::FILE* f = os::open_stream(path, "rbe");
  int err = f ? 0 : errno;
  // Only a missing file counts as absent; one that exists but can't be opened goes on to the error
  // path below.
  if (!f && err == ENOENT) return std::nullopt;
  if (f) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // Falls back to EIO when errno is 0: a zero err would let a half-read text pass as whole.
    if (std::ferror(f)) err = errno ? errno : EIO;
    std::fclose(f);
  }
  std::string problem;
  if (err != 0)
    problem = fmt::format("{}: {}", os::path_to_utf8(path), system_error_text(err));
  else if (!valid_utf8(text))
    problem = fmt::format("{}: stream did not contain valid UTF-8", os::path_to_utf8(path));
  else if (auto s = state_from_text(text))
    return *s;
  else
    problem = fmt::format("{} повреждён, взяты настройки по умолчанию: {}", os::path_to_utf8(path),
                          s.error());
  log_error(problem);
  // Copied before returning, since the caller may write at once: load_device_identity gets an
  // empty deviceId from these defaults and overwrites the file with a new id.
  copy_aside(path);
  return State{};
}

Status write_state_file(const std::filesystem::path& path, const State& s) {
  return atomic_write(path, json_pretty(state_to_json(s)));
}

void save_state_logged(const std::filesystem::path& path, const State& s) {
  if (auto r = write_state_file(path, s); !r) log_error(r.error());
}

void save_state(AppState& st) {
  // Held over the write too, so two savers can't put an older state on disk after a newer one.
  std::lock_guard lk(st.state.mu);
  save_state_logged(st.paths.state_file, st.state.value);
}

}  // namespace vantle::app
