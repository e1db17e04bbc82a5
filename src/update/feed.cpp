/*
 * Turns the update feed's manifest into an offered release, and that release into a file on disk
 * that has passed its signature check. check_release validates the address, fetches the JSON and
 * hands it to read_manifest, which yields a Release only for a strictly newer version.
 * download_release later takes that Release, streams the body into a new file and reads the file
 * back to verify it. The two steps share no state beyond the settings and the Release that the
 * caller passes on.
 */
#include "update/feed.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>

#include "config/credentials.h"
#include "records/unicode.h"
#include "update/local_builds.h"
#include "update/minisign.h"
#include "update/version.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::update {
namespace {

// An empty string passes here; an empty `url` is refused later, by feed_address.
Result<std::string> text_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(fmt::format("the release manifest has no `{}`", key));
  if (!it->is_string()) return fail(fmt::format("the release manifest's `{}` is not a text", key));
  return it->get<std::string>();
}

// "scheme://rest" with a well-formed scheme: an address, if not one we fetch.
bool has_other_scheme(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 || sep + 3 >= url.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (char c : url.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

// The installer's file name in its address: the last path segment, without
// query or fragment.
std::string file_name_of(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace

std::string_view platform_key() {
#ifdef _WIN32
  return "windows-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

Result<std::string> feed_address(std::string_view feed_url) {
  std::string url = records::trim_unicode(feed_url);
  auto parsed = config::parse_url(url);
  const std::string https_only =
      tr("Сервер обновлений должен быть по https", "The update server must use https");
  if (!parsed && has_other_scheme(url)) return fail(https_only);
  if (url.empty() || !parsed)
    return fail(tr("Сервер обновлений не задан", "The update server is not set"));
  if (parsed->scheme != "https") return fail(https_only);
  return url;
}

Result<std::optional<Release>> read_manifest(const json& doc, const UpdaterSettings& s) {
  if (!doc.is_object()) return fail("the release manifest is not a JSON object");
  Release r;
  r.version = VANTLE_TRY(text_member(doc, "version"));
  auto release = parse_semver(r.version);
  if (!release)
    return fail(fmt::format("the release version `{}` is not a semantic version", r.version));
  auto running = parse_semver(s.running_version);
  if (!running)
    return fail(
        fmt::format("the running version `{}` is not a semantic version", s.running_version));
  // Only newer releases: a signed older build is never offered.
  if (compare(*release, *running) <= 0) return std::optional<Release>{};
  // From here on the release is known to be newer. A manifest for the running version may
  // therefore lack an installer for this platform and still mean "no release" instead of an error.
  if (auto n = doc.find("notes"); n != doc.end() && !n->is_null()) {
    if (!n->is_string()) return fail("the release manifest's `notes` is not a text");
    r.notes = n->get<std::string>();
  }
  // Points into `doc`, so nothing is copied. Once `platforms` exists, the top-level `url` and
  // `signature` are no longer a fallback.
  const json* entry = &doc;
  if (auto p = doc.find("platforms"); p != doc.end()) {
    if (!p->is_object()) return fail("the release manifest's `platforms` is not an object");
    auto e = p->find(s.target);
    if (e == p->end() || !e->is_object())
      return fail(fmt::format("the release has no installer for the platform {}", s.target));
    entry = &*e;
  }
  r.url = VANTLE_TRY(text_member(*entry, "url"));
  r.signature = VANTLE_TRY(text_member(*entry, "signature"));
  return std::optional<Release>{std::move(r)};
}

Result<std::optional<Release>> check_release(const UpdaterSettings& s) {
  auto url = VANTLE_TRY(feed_address(s.feed_url));
  auto answer = VANTLE_TRY(http_get(url, s.feed_get));
  // Must come before the 2xx test, which 204 would pass; its empty body would then fail as JSON.
  if (answer.status == 204) return std::optional<Release>{};
  if (answer.status < 200 || answer.status >= 300)
    return fail(fmt::format("the update feed answered with HTTP status {}", answer.status));
  auto doc = parse_json(answer.body);
  if (!doc) return fail("the release manifest is not valid JSON: " + doc.error());
  return read_manifest(*doc, s);
}

Result<VerifiedInstaller> download_release(
    const UpdaterSettings& s, const Release& r, const std::filesystem::path& to,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  // Key, signature and address are all decoded before the file is created, so a bad one leaves
  // nothing on disk.
  auto key_text = VANTLE_TRY(base64_decode(s.pubkey));
  auto key = VANTLE_TRY(parse_public_key(key_text));
  auto sig_text = base64_decode(records::trim_unicode(r.signature));
  if (!sig_text) return fail("the release signature is not Base64: " + sig_text.error());
  auto sig = VANTLE_TRY(parse_signature(*sig_text));
  auto url = VANTLE_TRY(feed_address(r.url));

  // A failure here returns without removing `to`, as this call did not create it. Past this point
  // an early return would leak the descriptor and leave the file behind.
  int fd = os::open_new_file(to, 0600);
  if (fd < 0) return fail(os::error_text(errno));
  BodySink sink;
  sink.take = [&](std::string_view piece) {
    if (int err = os::write_all(fd, piece); err != 0) {
      sink.sink_error = os::error_text(err);
      return false;
    }
    return true;
  };
  sink.progress = progress;
  auto answer = http_get_to(url, s.download_get, sink);
  int err = os::sync_file(fd);
  // The first error wins: a failed sync is not replaced by the result of the close. The file is
  // closed before it is read back or removed.
  if (int c = os::close_file(fd); err == 0) err = c;
  // The lambda gathers every failure after the download into one result, so that a single removal
  // below covers them all. The transfer and its status are judged before the disk error and the
  // signature.
  auto verified = [&]() -> Result<VerifiedInstaller> {
    VANTLE_TRY(answer);
    if (answer->status < 200 || answer->status >= 300)
      return fail(fmt::format("the download answered with HTTP status {}", answer->status));
    if (err != 0) return fail(os::error_text(err));
    auto out = VANTLE_TRY(
        verify_signed_file(key, sig, to, {}, [](std::string_view d) { return std::string(d); }));
    // A genuine signature of another build (an older one, say) is not this release.
    if (!trusted_comment_names(sig.trusted_comment, file_name_of(url), r.version))
      return fail("the signed name or version does not match");
    return out;
  }();
  if (!verified) os::remove_file(to);
  return verified;
}

}  // namespace vantle::update
