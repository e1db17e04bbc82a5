/*
 * Builds one host list from two sources, edits the stored part and starts connections from it.
 * Hosts parsed from the SSH configuration are rebuilt on each listing and get ids starting with
 * "ssh:", while stored ones live in hosts.json and go through the shared record functions by way
 * of kHostCodec. Saving and deleting hold the record store lock from load to save. The character
 * rules are applied when a host is saved and again when it is connected, since entries from the
 * SSH configuration or from an edited file have not passed save_host.
 */
#include "records/hosts.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "records/unicode.h"
#include "util/clock.h"
#include "util/tr.h"

namespace vantle::records {

FieldResult<Host> read_host(const json& v) {
  if (auto o = expect_object(v, "Host"); !o) return std::unexpected(o.error());
  Host h;
  FieldReader f(v);
  // The && chain stops at the first field that fails, and f.error() then describes that field.
  // Metadata is read only after the host's own fields are in order.
  if (!(f.text("name", h.name) && f.text("address", h.address) && f.text("kind", h.kind) &&
        f.text("user", h.user) && f.opt_u16("port", h.port) && f.text("source", h.source)))
    return f.error();
  auto m = read_record_meta(v);
  if (!m) return std::unexpected(m.error());
  h.meta = std::move(*m);
  return h;
}

namespace {
// The keys must match those in read_host, or a saved file would not load again with the same
// values.
void emit_host_own(const Host& h, FieldSink& o) {
  o.text("name", h.name);
  o.text("address", h.address);
  o.text("kind", h.kind);
  o.text("user", h.user);
  o.opt_integer("port", h.port);
  o.text("source", h.source);
}

std::filesystem::path hosts_path(const std::filesystem::path& profile_dir) {
  return profile_dir / "hosts.json";
}

// Decimal u16, one leading "+" allowed.
std::optional<std::uint16_t> parse_port(std::string_view s) {
  // With at most five digits left, the value cannot exceed 99999, so the 32-bit sum never
  // overflows and the range test below suffices. "+22" gives 22, "65536" is refused for its value
  // and "000022" for its length.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Narrows the half-open range [b, e) from both ends. Text made only of spaces ends with b == e and
// gives an empty string.
std::u32string trim32(std::u32string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_unicode_space(s[b])) ++b;
  while (e > b && is_unicode_space(s[e - 1])) --e;
  return std::u32string(s.substr(b, e - b));
}
}  // namespace

// Ties the "h" id prefix to the reader and the emitter. The wrappers below all pass this one
// codec, so loading, hashing and writing agree on the fields.
const RecordCodec<Host> kHostCodec{"h", read_host, nullptr, emit_host_own};

Result<std::vector<Host>> load_hosts_file(const std::filesystem::path& path) {
  return load_record_file(kHostCodec, path);
}
Result<std::vector<Host>> load_hosts_file_locked(const std::filesystem::path& path) {
  return load_record_file_locked(kHostCodec, path);
}
bool normalize_hosts(std::vector<Host>& list) {
  return normalize_records(kHostCodec, list);
}
Status save_hosts_file(const std::filesystem::path& path, const std::vector<Host>& list) {
  return save_record_file(kHostCodec, path, list);
}
std::string host_hash(const Host& h) {
  return record_hash(kHostCodec, h);
}
ordered_json host_to_json_value(const Host& h) {
  return record_to_json(kHostCodec, h);
}
ordered_json write_host_list_json(const Host& h) {
  return record_to_json(kHostCodec, h);
}

bool is_safe_host_text(std::string_view s) {
  if (s.empty()) return false;
  // The check runs on code points rather than bytes, so letters outside ASCII count as one
  // character each. U+FFFD, the replacement character for undecodable input, is refused
  // explicitly.
  for (char32_t c : utf8_to_u32(s)) {
    if (c == U'.' || c == U'_' || c == U'-' || c == U':' || c == U'@' || c == U'[' || c == U']')
      continue;
    if (c == U'\uFFFD' || !is_alphanumeric(c)) return false;
  }
  return true;
}

bool is_command_line_safe(std::string_view s) {
  // is_safe_host_text must come first: it refuses empty text, on which front() would be undefined.
  return is_safe_host_text(s) && s.front() != '-';
}

// Walks the text line by line and remembers which entries the latest Host line created, so that
// the options below it can be applied to all of them. "Host a b" followed by "Port 2222" gives two
// entries, both with port 2222. Unknown keywords are ignored, and so are options that come before
// the first Host line, because no entry is current then.
std::vector<Host> parse_ssh_config(std::string_view text) {
  std::vector<Host> out;
  // Holds indexes into `out`, not pointers, because push_back may move the elements.
  std::vector<std::size_t> current;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view raw =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // After a last line without a newline, start becomes size() + 1, which ends the loop. The <=
    // in the condition still lets start == size() through, where substr gives an empty line.
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::u32string line = trim32(utf8_to_u32(raw));
    if (line.empty() || line[0] == U'#') continue;
    // Keyword and value may be separated by spaces, by "=" or by both. For "Port = 2222" the
    // keyword ends at the space, the trimmed rest is "= 2222", and dropping the "=" and trimming
    // again leaves "2222". A line with a keyword alone is skipped.
    std::size_t sep = 0;
    while (sep < line.size() && !is_unicode_space(line[sep]) && line[sep] != U'=') ++sep;
    if (sep == line.size()) continue;
    std::string keyword = lower_full(u32_to_utf8(std::u32string_view(line).substr(0, sep)));
    std::u32string value = trim32(std::u32string_view(line).substr(sep + 1));
    std::size_t eq = 0;
    while (eq < value.size() && value[eq] == U'=') ++eq;
    value = trim32(std::u32string_view(value).substr(eq));
    std::string v8 = u32_to_utf8(value);

    if (keyword == "host") {
      // Cleared before the names are read, so a Host line holding only patterns leaves no current
      // entry and the options below it are dropped instead of landing on the previous host.
      current.clear();
      std::size_t i = 0;
      while (i < value.size()) {
        while (i < value.size() && is_unicode_space(value[i])) ++i;
        std::size_t j = i;
        while (j < value.size() && !is_unicode_space(value[j])) ++j;
        if (j > i) {
          std::u32string piece = value.substr(i, j - i);
          if (piece.find_first_of(U"*?!") == std::u32string::npos) {
            Host h;
            h.name = u32_to_utf8(piece);
            h.meta.id = "ssh:" + h.name;
            // The name doubles as the address until a HostName line replaces it.
            h.address = h.name;
            h.kind = "ssh";
            h.source = "ssh-config";
            current.push_back(out.size());
            out.push_back(std::move(h));
          }
        }
        i = j;
      }
    } else if (keyword == "hostname") {
      for (std::size_t k : current) out[k].address = v8;
    } else if (keyword == "user") {
      for (std::size_t k : current) out[k].user = v8;
    } else if (keyword == "port") {
      // A value that is not a port gives nullopt, which leaves the entry without one.
      auto p = parse_port(v8);
      for (std::size_t k : current) out[k].port = p;
    } else if (keyword == "match") {
      // Options under a Match line depend on its conditions, which are not evaluated here, so they
      // must not be added to the host above.
      current.clear();
    }
  }
  return out;
}

std::optional<std::filesystem::path> ssh_config_path() {
  const char* home = std::getenv("USERPROFILE");
  // An empty variable counts as unset, so an empty USERPROFILE still falls through to HOME.
  if (!home || !*home) home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / ".ssh" / "config";
}

std::vector<Host> list_hosts(const std::filesystem::path& profile_dir) {
  std::vector<Host> out;
  if (auto p = ssh_config_path()) {
    auto text = read_record_file_text(*p);  // missing, unreadable or not UTF-8: no SSH hosts
    if (text && *text) out = parse_ssh_config(**text);
  }
  // A stored file that fails to load is skipped silently, leaving just the SSH hosts. Deleted
  // records stay in the file as markers and are filtered out here.
  if (auto stored = load_hosts_file_locked(hosts_path(profile_dir)))
    for (Host& h : *stored)
      if (!h.meta.deleted) out.push_back(std::move(h));
  return out;
}

Result<Host> save_host(const std::filesystem::path& profile_dir, Host host) {
  // Trimming comes before the check because spaces are not among the permitted characters, so a
  // pasted " srv1 " is accepted as "srv1".
  host.address = trim_unicode(host.address);
  host.user = trim_unicode(host.user);
  if (!is_command_line_safe(host.address) ||
      (!host.user.empty() && !is_command_line_safe(host.user)))
    return fail(tr("Адрес и пользователь: только буквы, цифры и . _ - : @",
                   "Address and user: only letters, digits and . _ - : @"));
  if (host.kind != "ssh" && host.kind != "rdp" && host.kind != "smb")
    return fail(tr("Неизвестный тип подключения", "Unknown connection type"));
  // Set here whatever the caller sent, because connect_host treats "ssh-config" entries
  // differently and passes their name to ssh instead of the address.
  host.source = "manual";
  if (trim_unicode(host.name).empty()) host.name = host.address;

  // The lock covers load, change and save together. Released in between, another writer holding
  // the same lock could save a change that this save would then overwrite.
  std::lock_guard lk(record_store_lock());
  const auto path = hosts_path(profile_dir);
  auto loaded = load_hosts_file(path);
  if (!loaded) return fail(loaded.error());
  std::vector<Host>& list = *loaded;
  // at == size() stands for "not found". It is also the index that push_back will fill, so
  // list[at] names the saved host in both cases.
  std::size_t at = list.size();
  if (!host.meta.id.empty())
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].meta.id == host.meta.id) {
        at = i;
        break;
      }
  if (at < list.size()) {
    // For a known id the stored metadata wins over what the caller sent, apart from the deletion
    // mark, which is cleared. Saving over a deleted host therefore brings it back.
    RecordMeta kept = list[at].meta;
    kept.deleted = false;
    host.meta = kept;
    list[at] = host;
  } else {
    host.meta.deleted = false;
    list.push_back(host);
  }
  normalize_hosts(list);
  VANTLE_TRY_STATUS(save_hosts_file(path, list));
  return list[at];
}

Status delete_host(const std::filesystem::path& profile_dir, const std::string& id) {
  std::lock_guard lk(record_store_lock());
  const auto path = hosts_path(profile_dir);
  auto loaded = load_hosts_file(path);
  if (!loaded) return fail(loaded.error());
  const std::int64_t now = now_ms();
  for (Host& h : *loaded) {
    if (h.meta.id != id || h.meta.deleted) continue;
    // The record is replaced by an empty one that keeps only its id, the deletion mark and a new
    // stamp, so name, address and user are gone from the file. Already deleted records are passed
    // over and keep their stamp. An unknown id changes no record, yet the file is still saved.
    Host t{};
    t.meta.id = h.meta.id;
    t.meta.deleted = true;
    t.meta.updated = stamp_rule(h.meta.updated, now);
    h = std::move(t);
  }
  return save_hosts_file(path, *loaded);
}

const std::vector<std::string>& terminal_programs() {
  static const std::vector<std::string> list = {"x-terminal-emulator", "gnome-terminal", "konsole",
                                                "xfce4-terminal", "xterm"};
  return list;
}

namespace {
// Puts the terminal's own "run this" switch before the command, whose words stay separate
// arguments and are not joined into a shell line. The switch is chosen by the short program name,
// while argv[0] is the path that was found.
std::vector<std::string> terminal_argv(const std::string& program, const std::string& found,
                                       const std::vector<std::string>& command) {
  std::vector<std::string> argv{found};
  if (program == "gnome-terminal")
    argv.push_back("--");
  else if (program == "xfce4-terminal")
    argv.push_back("-x");
  else
    argv.push_back("-e");
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}
}  // namespace

Status connect_host(const std::vector<Host>& hosts, const std::string& id, const std::string& how,
                    platform::Processes& processes, platform::Desktop& desktop) {
  const Host* host = nullptr;
  for (const Host& h : hosts)
    if (h.meta.id == id) {
      host = &h;
      break;
    }
  if (!host) return fail(tr("Хост не найден", "Host not found"));
  if (!is_command_line_safe(host->address) ||
      (!host->user.empty() && !is_command_line_safe(host->user)))
    return fail(tr("В адресе недопустимые символы", "The address contains invalid characters"));

  if (how == "ssh") {
    std::vector<std::string> ssh{"ssh"};
    // ssh gets the configured alias, not the address, so that it applies its own configuration for
    // that host, including options the parser ignores. The alias needs its own check because the
    // one above covered only address and user.
    if (host->source == "ssh-config") {
      if (!is_command_line_safe(host->name))
        return fail(tr("В имени хоста из ssh config недопустимые символы",
                       "The ssh config host name contains invalid characters"));
      ssh.push_back("--");
      ssh.push_back(host->name);
    } else {
      if (host->port) {
        ssh.push_back("-p");
        ssh.push_back(std::to_string(*host->port));
      }
      // "--" ends the options, so it must follow -p. A host with user "ann", address "srv1" and
      // port 2222 gives: ssh -p 2222 -- ann@srv1.
      ssh.push_back("--");
      ssh.push_back(host->user.empty() ? host->address : host->user + "@" + host->address);
    }
    // The first terminal found decides the outcome: if it fails to start, that error is returned
    // and the later ones are not tried.
    for (const std::string& term : terminal_programs()) {
      auto found = processes.find_on_path(term);
      if (!found) continue;
      platform::SpawnSpec spec;
      spec.argv = terminal_argv(term, *found, ssh);
      spec.mode = platform::SpawnMode::Detached;
      auto r = processes.spawn(spec);
      if (!r) return fail(r.error());
      return {};
    }
    return fail(
        tr("Не найден терминал для ssh (x-terminal-emulator, gnome-terminal, konsole, "
           "xfce4-terminal, xterm)",
           "No terminal program was found for ssh (x-terminal-emulator, gnome-terminal, konsole, "
           "xfce4-terminal, xterm)"));
  }
  if (how == "rdp") {
    std::string target = host->address;
    // The port is added only for hosts of kind "rdp". An ssh host with port 22 opened this way
    // must not send the desktop client to port 22.
    if (host->port && host->kind == "rdp") target += ":" + std::to_string(*host->port);
    std::optional<std::string> found;
    for (const char* prog : {"xfreerdp", "xfreerdp3"})
      if ((found = processes.find_on_path(prog))) break;
    if (!found)
      return fail(tr("Клиент удалённого рабочего стола xfreerdp не установлен",
                     "The remote desktop client xfreerdp is not installed"));
    platform::SpawnSpec spec;
    spec.argv = {*found, "/v:" + target};
    spec.mode = platform::SpawnMode::Detached;
    auto r = processes.spawn(spec);
    if (!r) return fail(r.error());
    return {};
  }
  // "c$" is the administrative share of drive C on Windows. The stored port plays no part here.
  if (how == "smb") return desktop.open("smb://" + host->address + "/c$");
  // The translated format string is chosen at run time, so fmt::runtime is needed to bypass the
  // compile-time format check.
  return fail(
      fmt::format(fmt::runtime(tr("Неизвестное подключение: {}", "Unknown connection: {}")), how));
}

}  // namespace vantle::records
