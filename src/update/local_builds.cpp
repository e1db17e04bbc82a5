/*
 * Finds installers in a local folder, picks the newest one the running copy may take, and checks
 * minisign signatures. The choice rests on file names alone; nothing is verified until
 * verify_installer_signature is called for the chosen path. That function reads the key and the
 * ".sig" file, then leaves the pass over the bytes to verify_signed_file and the match of name and
 * version to trusted_comment_names. The feed download uses the same last two with a signature
 * taken from its manifest.
 */
#include "update/local_builds.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <optional>

#include "config/paths.h"
#include "records/unicode.h"
#include "update/minisign.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::update {
namespace fs = std::filesystem;

namespace {

// The format is chosen at run time by tr, hence fmt::runtime; both language variants must keep
// exactly one placeholder.
std::string signature_failure(std::string_view detail) {
  return fmt::format(fmt::runtime(tr("Установщик не прошёл проверку подписи: {}",
                                     "The installer failed the signature check: {}")),
                     detail);
}

std::vector<std::string_view> split_tabs(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is stored too: "a\tb" gives "a" and "b", and
  // an empty text gives one empty part. The parts are views into `s` and must not outlive it.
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
  // A path that is not a folder, existing or not, stands for its parent: "/b/app.exe" gives "/b".
  // A bare "app.exe" has no parent and gives none.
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
  // The error_code forms keep this from throwing on a file system error: an unreadable folder
  // gives an empty list, and an error midway keeps what was found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = config::path_text(it->path().filename());
    auto text = installer_version_text(name);
    if (!text) continue;
    if (auto v = parse_version(*text)) out.push_back({*v, it->path()});
  }
  std::stable_sort(out.begin(), out.end(), [](const LocalBuild& a, const LocalBuild& b) {
    // Equal versions are ordered by path, so the result does not depend on the order in which the
    // system lists the folder.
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
  // Walks from newest to oldest, so the first eligible build is the answer. With 1.4.0 and 1.5.0
  // in the folder and 1.5.0 running, an "installer" copy gets none, while another unmanaged kind
  // gets 1.5.0.
  for (auto it = builds.rbegin(); it != builds.rend(); ++it)
    if (is_eligible(it->version, running, install_kind))
      return NewestBuild{it->version.text(), it->path};
  return std::nullopt;
}

Result<VerifiedInstaller> verify_installer_signature(
    std::string_view pubkey_text, const fs::path& installer,
    const std::function<Status(std::string_view)>& copy) {
  auto key_bytes = base64_decode(pubkey_text);
  if (!key_bytes) return fail(signature_failure(key_bytes.error()));
  if (!is_utf8(*key_bytes))
    return fail(signature_failure("the public key is not valid UTF-8 text"));
  auto key = parse_public_key(*key_bytes);
  if (!key) return fail(signature_failure(key.error()));

  fs::path sig_path = installer;
  // Appends to the whole name, so "app.exe" becomes "app.exe.sig"; replacing the extension would
  // look for "app.sig".
  sig_path += ".sig";
  // A signature file is a few hundred bytes; a link to a device or a FIFO is none.
  auto sig_file = os::read_regular_file(sig_path, kMaxSignatureFileBytes);
  if (!sig_file || !is_utf8(*sig_file)) return fail(signature_failure("нет файла .sig"));
  auto sig_bytes = base64_decode(records::trim_unicode(*sig_file));
  if (!sig_bytes) return fail(signature_failure(sig_bytes.error()));
  if (!is_utf8(*sig_bytes)) return fail(signature_failure("the signature is not valid UTF-8 text"));
  auto sig = parse_signature(*sig_bytes);
  if (!sig) return fail(signature_failure(sig.error()));

  // By the time this returns, `copy` may have received the whole file, even when the check fails
  // here or below. What it kept may be used only after this function has succeeded.
  auto out = VANTLE_TRY(verify_signed_file(*key, *sig, installer, copy, signature_failure));

  // The name on disk is what the signed comment has to match, so a renamed installer is refused
  // even though its bytes verify.
  fs::path name_path = installer.filename();
  std::string name = name_path.string();
  auto version_text = is_utf8(name) ? installer_version_text(name) : std::nullopt;
  if (name.empty() || !version_text) return fail(signature_failure("installer name"));
  if (!trusted_comment_names(sig->trusted_comment, name, *version_text))
    return fail(signature_failure("the signed name or version does not match"));

  return out;
}

Result<VerifiedInstaller> verify_signed_file(
    const MinisignKey& key, const MinisignSignature& sig, const fs::path& file,
    const std::function<Status(std::string_view)>& copy,
    const std::function<std::string(std::string_view)>& wrap) {
  // One pass over the file: the signature's digest, the SHA-256 the
  // swap checks, and the caller's copy all see the same bytes.
  PrehashDigest prehash;
  std::string legacy_bytes;  // a legacy signature covers the bytes themselves
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  VerifiedInstaller out;
  // Set when the callback itself ends the reading; a refusal by `copy` keeps its own text, without
  // `wrap`.
  std::optional<std::string> stopped;
  auto read = os::read_regular_pieces(file, [&](std::string_view piece) {
    if (sig.prehashed) {
      prehash.update(piece);
    } else if (piece.size() > kMaxLegacySignedBytes - legacy_bytes.size()) {
      stopped =
          wrap(fmt::format("a legacy signature covers at most {} bytes", kMaxLegacySignedBytes));
      return false;
    } else {
      legacy_bytes.append(piece);
    }
    crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
    out.size += piece.size();
    if (copy) {
      if (auto ok = copy(piece); !ok) {
        stopped = ok.error();
        return false;
      }
    }
    return true;
  });
  if (!read) return fail(read.error());
  // Must come before the signature check, since only part of the file has been digested after a
  // stop.
  if (stopped) return fail(*stopped);
  auto ok =
      sig.prehashed ? verify_prehashed(key, sig, prehash.finish()) : verify(key, sig, legacy_bytes);
  if (!ok) return fail(wrap(ok.error()));

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, digest);
  // Two digits per byte keep leading zeros, so 7 becomes "07" and the text is always 64 characters
  // long.
  for (unsigned char b : digest) out.sha256 += fmt::format("{:02x}", b);
  return out;
}

bool trusted_comment_names(std::string_view trusted_comment, std::string_view file,
                           std::string_view version) {
  bool file_ok = false, version_ok = false;
  // Order and further parts do not matter, but each value must match exactly: "version:1.5.0" does
  // not satisfy "1.5". Both callers ask only after the signature has been accepted.
  for (auto part : split_tabs(trusted_comment)) {
    if (part.starts_with("file:") && part.substr(5) == file) file_ok = true;
    if (part.starts_with("version:") && part.substr(8) == version) version_ok = true;
  }
  return file_ok && version_ok;
}

}  // namespace vantle::update
