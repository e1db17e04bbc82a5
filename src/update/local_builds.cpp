#include "update/local_builds.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/paths.h"
#include "records/unicode.h"
#include "update/minisign.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::update {
namespace fs = std::filesystem;

namespace {

std::string signature_failure(std::string_view detail) {
  return fmt::format(fmt::runtime(tr("Установщик не прошёл проверку подписи: {}",
                                     "The installer failed the signature check: {}")),
                     detail);
}

std::vector<std::string_view> split_tabs(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\t') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::optional<fs::path> builds_folder(std::string_view update_source) {
  fs::path p = records::trim_unicode(update_source);
  std::error_code ec;
  if (!p.empty() && fs::is_directory(p, ec)) return p;
  fs::path parent = p.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::vector<LocalBuild> list_local_builds(std::string_view update_source) {
  std::vector<LocalBuild> out;
  auto folder = builds_folder(update_source);
  if (!folder) return out;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = config::path_text(it->path().filename());
    auto text = installer_version_text(name);
    if (!text) continue;
    if (auto v = parse_version(*text)) out.push_back({*v, it->path()});
  }
  std::stable_sort(out.begin(), out.end(), [](const LocalBuild& a, const LocalBuild& b) {
    if (a.version != b.version) return a.version < b.version;
    return a.path.compare(b.path) < 0;
  });
  return out;
}

bool is_eligible(const Version& build, const Version& running, std::string_view install_kind) {
  return build > running || (build == running && install_kind != "installer");
}

std::optional<NewestBuild> newest_local_build(std::string_view update_source,
                                              std::string_view running_version,
                                              std::string_view install_kind) {
  if (install_kind == "managed") return std::nullopt;
  Version running = parse_version(running_version).value_or(Version{});
  auto builds = list_local_builds(update_source);
  for (auto it = builds.rbegin(); it != builds.rend(); ++it)
    if (is_eligible(it->version, running, install_kind))
      return NewestBuild{it->version.text(), it->path};
  return std::nullopt;
}

Result<std::string> verify_installer_signature(std::string_view pubkey_text,
                                               const fs::path& installer) {
  auto key_bytes = base64_decode(pubkey_text);
  if (!key_bytes) return fail(signature_failure(key_bytes.error()));
  if (!is_utf8(*key_bytes))
    return fail(signature_failure("the public key is not valid UTF-8 text"));
  auto key = parse_public_key(*key_bytes);
  if (!key) return fail(signature_failure(key.error()));

  fs::path sig_path = installer;
  sig_path += ".sig";
  auto sig_file = os::read_file(sig_path);
  if (!sig_file || !is_utf8(*sig_file)) return fail(signature_failure("нет файла .sig"));
  auto sig_bytes = base64_decode(records::trim_unicode(*sig_file));
  if (!sig_bytes) return fail(signature_failure(sig_bytes.error()));
  if (!is_utf8(*sig_bytes)) return fail(signature_failure("the signature is not valid UTF-8 text"));
  auto sig = parse_signature(*sig_bytes);
  if (!sig) return fail(signature_failure(sig.error()));

  auto bytes = os::read_file(installer);
  if (!bytes) return fail(bytes.error());
  if (auto ok = verify(*key, *sig, *bytes); !ok) return fail(signature_failure(ok.error()));

  fs::path name_path = installer.filename();
  std::string name = name_path.string();
  auto version_text = is_utf8(name) ? installer_version_text(name) : std::nullopt;
  if (name.empty() || !version_text) return fail(signature_failure("installer name"));
  bool file_ok = false, version_ok = false;
  for (auto part : split_tabs(sig->trusted_comment)) {
    if (part == "file:" + name) file_ok = true;
    if (part == "version:" + *version_text) version_ok = true;
  }
  if (!file_ok || !version_ok)
    return fail(signature_failure("the signed name or version does not match"));
  return std::move(*bytes);
}

}  // namespace vantle::update
