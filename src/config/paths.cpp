/*
 * Works out the data directory, the signed-in account's profile folder, the credential suffix and
 * the way the running copy was installed. The data directory comes first; app_profile_dir then
 * reads the stored session to pick the folder, and fix_credential_suffix derives the suffix from
 * both paths. The suffix is the only state kept here and is set at most once. The install rules
 * take their facts through InstallFacts, which install_kind fills from the real system.
 */
#include "config/paths.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "config/credentials.h"
#include "config/system.h"
#include "records/unicode.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/os.h"
#include "util/os_fs.h"
#include "util/tr.h"

namespace vantle::config {

namespace fs = std::filesystem;

std::optional<std::string> data_dir_override() {
  return os::get_env("VANTLE_DATA_DIR");
}

Result<fs::path> resolve_data_dir(std::string_view identifier) {
  // The override is used as it stands, without the identifier appended, and takes precedence on
  // every platform.
  if (auto v = data_dir_override()) return os::path_from_utf8(*v);
#ifdef _WIN32
  if (auto local = os::local_app_data()) return *local / os::path_from_utf8(identifier);
  return fail("the local application-data folder cannot be resolved");
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored and HOME is used instead.
  if (xdg && *xdg == '/') return fs::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home)
    return fail("the local application-data folder cannot be resolved: HOME is not set");
  return fs::path(home) / ".local" / "share" / identifier;
#endif
}

namespace {

// Deeper than anything the program makes (accounts/<id>/sync-conflicts).
constexpr int kTidyDepth = 8;

void tidy_folder(const fs::path& dir, int depth) {
  os::list_dir(dir, [&](std::string_view name, os::FileKind kind) {
    fs::path p = dir / os::path_from_utf8(name);
    if (kind == os::FileKind::Directory) {
      os::restrict_to_owner(p);
      // Depth starts at 1, so folders down to depth 8 are listed. A folder found in the deepest
      // listing still has its access restricted but is not entered.
      if (depth < kTidyDepth) tidy_folder(p, depth + 1);
    } else if (kind == os::FileKind::Regular) {
      // Tries removal first, since only a file that stays needs its access restricted. Entries
      // that are neither folders nor regular files are left alone.
      if (!remove_abandoned_temp_file(p)) os::restrict_to_owner(p);
    }
    return true;
  });
}

}  // namespace

void tidy_data_dir(const fs::path& data_dir) {
  os::restrict_to_owner(data_dir);
  tidy_folder(data_dir, 1);
}

std::string account_folder_id(std::string_view server, std::string_view email) {
  std::string s = records::trim_unicode(server);
  while (!s.empty() && s.back() == '/') s.pop_back();
  std::string joined = s;
  // The NUL marks where the server ends, so "ab" with "c" and "a" with "bc" hash differently.
  // These digests name folders and credential accounts, so any change to the trimming or joining
  // would make existing ones unreachable.
  joined.push_back('\0');
  joined += records::lower_full(records::trim_unicode(email));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::optional<StoredAccount> read_stored_account(platform::Credentials* creds) {
  auto entry = session_entry(creds);
  if (!entry) return std::nullopt;
  auto text = entry->read();
  if (!text || !*text) return std::nullopt;
  auto doc = parse_json(**text);
  if (!doc || !doc->is_object()) return std::nullopt;
  StoredAccount a;
  // All four fields must be strings although only two are returned. A session without its token or
  // vault counts as no account, and app_profile_dir then falls back to the data directory.
  for (const char* key : {"server", "email", "token", "vault"}) {
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
  }
  a.server = (*doc)["server"].get<std::string>();
  a.email = (*doc)["email"].get<std::string>();
  return a;
}

fs::path app_profile_dir(const fs::path& data_dir, platform::Credentials* creds) {
  auto a = read_stored_account(creds);
  if (!a) return data_dir;
  return data_dir / "accounts" / account_folder_id(a->server, a->email);
}

std::string path_text(const fs::path& p) {
  return records::u32_to_utf8(records::utf8_to_u32(os::path_to_utf8(p)));
}

namespace {
std::once_flag g_suffix_once;
std::optional<std::string> g_suffix;
std::atomic<bool> g_suffix_set{false};
}  // namespace

std::optional<std::string> credential_suffix() {
  // Pairs with the release store in set_credential_suffix, so g_suffix is read only once it is
  // complete and no longer changes.
  if (!g_suffix_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_suffix;
}

void set_credential_suffix(std::string suffix) {
  std::call_once(g_suffix_once, [&] {
    g_suffix = std::move(suffix);
    g_suffix_set.store(true, std::memory_order_release);
  });
}

std::optional<std::string> credential_suffix_for(bool env_set, const fs::path& data_dir,
                                                 const fs::path& profile_dir) {
  // With the override set the suffix is always a digest, even when both folders are the same,
  // which keeps development entries apart from the normal ones.
  if (env_set) return account_folder_id(path_text(profile_dir), "dev");
  auto parts = [](const fs::path& p) {
    std::vector<std::string> v;
    for (const auto& c : p)
      if (!c.empty()) v.push_back(c.string());
    return v;
  };
  // Compares components with empty ones dropped, so a trailing separator does not make equal
  // folders look different.
  if (parts(data_dir) == parts(profile_dir)) return std::nullopt;
  fs::path last = profile_dir.filename();
  // A path ending in a separator has an empty filename, so the name is taken from its parent:
  // "accounts/ab/" gives "ab".
  if (last.empty()) last = profile_dir.parent_path().filename();
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return path_text(last);
}

// When the rule gives no suffix nothing is set, so the one-time slot stays open for a later
// set_credential_suffix.
void fix_credential_suffix(const fs::path& data_dir, const fs::path& profile_dir) {
  if (auto s = credential_suffix_for(data_dir_override().has_value(), data_dir, profile_dir))
    set_credential_suffix(std::move(*s));
}

Result<fs::path> current_exe_path() {
  return os::current_exe();
}

namespace {

// `inner` lies inside `outer`: outer's components are a leading run of inner's.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

fs::path program_folder(const fs::path& exe) {
  return exe.has_parent_path() ? exe.parent_path() : exe;
}

}  // namespace

namespace {
// Windows paths split on both separators, so the rule runs the same anywhere.
std::vector<std::string> win_components(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\\' || s[i] == '/') {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}
}  // namespace

// The order of the checks decides the answer: a copy with uninstall.exe beside it is "installer"
// even under ProgramFiles.
std::string windows_install_kind(const InstallFacts& f) {
  if (!f.exe) return "portable";
  std::string exe = f.exe->string();
  std::size_t cut = exe.find_last_of("\\/");
  // For "C:\x.exe" the cut is at 2 and three characters are kept, because "C:" without the
  // separator means the drive's current folder, not its root.
  std::string dir =
      cut == std::string::npos ? exe : exe.substr(0, cut == 2 && exe[1] == ':' ? 3 : cut);
  if (f.is_file(fs::path(dir + "\\uninstall.exe"))) return "installer";
  auto dir_parts = win_components(dir);
  if (auto pf = f.env("ProgramFiles")) {
    auto pf_parts = win_components(*pf);
    // The size check must come first, because std::equal would otherwise read past the end of a
    // shorter dir_parts.
    if (pf_parts.size() <= dir_parts.size() &&
        std::equal(pf_parts.begin(), pf_parts.end(), dir_parts.begin()))
      return "managed";
  }
  auto local = f.env("LOCALAPPDATA");
  if (!local) return "portable";
  std::string user_dir = *local + "\\Programs\\Vantle";
  auto ca = f.canonical(fs::path(dir));
  auto cb = f.canonical(fs::path(user_dir));
  // Resolved paths are compared only when both resolve; otherwise both sides fall back to their
  // spelling, so a resolved path is never matched against an unresolved one.
  bool same = (ca && cb) ? win_components(ca->string()) == win_components(cb->string())
                         : dir_parts == win_components(user_dir);
  return same ? "legacy" : "portable";
}

std::string posix_install_kind(const InstallFacts& f) {
  if (!f.exe) return "portable";
  fs::path dir = program_folder(*f.exe);
  // The package manager's folders; a link into them counts as where it leads.
  auto inside_system = [](const fs::path& d) {
    return lies_inside(d, "/usr") || lies_inside(d, "/opt");
  };
  if (inside_system(dir)) return "managed";
  // Catches a program started through a link elsewhere. If the folder cannot be resolved, the
  // spelled path alone decides.
  if (auto real = f.canonical(dir); real && inside_system(*real)) return "managed";
  return "portable";
}

std::string windows_managed_text() {
  return tr("Эта установка обновляется через MSI", "This installation is updated through MSI");
}

std::string posix_managed_text() {
  return tr("Эта установка обновляется через менеджер пакетов",
            "This installation is updated through the package manager");
}

std::string managed_install_text() {
#ifdef _WIN32
  return windows_managed_text();
#else
  return posix_managed_text();
#endif
}

std::string install_kind() {
  InstallFacts f;
  // If the program's own path is unknown, exe stays empty and both rules answer "portable".
  if (auto e = current_exe_path()) f.exe = *e;
  f.is_file = [](const fs::path& p) {
    // The error_code overloads turn a file system error into "no" or nullopt instead of an
    // exception.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  };
  f.canonical = [](const fs::path& p) -> std::optional<fs::path> {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
  };
  f.env = sys::process_env();
#ifdef _WIN32
  return windows_install_kind(f);
#else
  return posix_install_kind(f);
#endif
}

}  // namespace vantle::config
