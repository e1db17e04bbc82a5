/*
 * Keeps an AI connection's key in the platform's credential store, together with the address it
 * belongs to. ai_set_key reduces the API address to an origin with key_service_origin and stores
 * origin and key as one entry; ai_has_key looks for that entry under the same service name and
 * connection id.
 */
#include "app/stub_ai.h"

#include <algorithm>

#include "app/app_state.h"
#include "records/unicode.h"
#include "util/tr.h"

namespace vantle::app {
namespace {

constexpr const char* kService = "Vantle AI";

}  // namespace

Result<std::string> key_service_origin(const std::string& base_url) {
  auto invalid = [] { return fail(tr("Неверный адрес API", "Invalid API address")); };
  std::string u = records::trim_unicode(base_url);
  auto sep = u.find("://");
  if (sep == std::string::npos) return invalid();
  std::string scheme = u.substr(0, sep);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return invalid();
  std::string rest = u.substr(sep + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  // An '@' would put user info before the host, so such an address is refused rather than split.
  if (authority.empty() || authority.find('@') != std::string::npos ||
      authority.find_first_of(" \t\\") != std::string::npos)
    return invalid();
  std::string host = authority, port;
  // A bracketed IPv6 host is cut at ']' because its own colons would mislead the rfind below:
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return invalid();
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && port.front() != ':') return invalid();
    if (!port.empty()) port.erase(0, 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty() || !std::all_of(port.begin(), port.end(), ::isdigit)) return invalid();
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "http" && host != "localhost" && host != "127.0.0.1" && host != "[::1]")
    return fail(tr("Ключ отправляется только по https (обычный http — только на этот ПК)",
                   "The key is sent only over https (plain http — only to this PC)"));
  // A port equal to the scheme's default is dropped, so under https both "Host:443/v1" and "host"
  // yield the same origin.
  const bool default_port = port.empty() || (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
  return scheme + "://" + host + (default_port ? "" : ":" + port);
}

bool ai_has_key(AppState& st, const std::string& id) {
  if (id.empty() || !st.platform.credentials) return false;
  auto v = st.platform.credentials->read(kService, id);
  // A failed read, a missing entry and an empty value all count as no key.
  return v && *v && !(*v)->empty();
}

Status ai_set_key(AppState& st, const std::string& id, const std::string& key,
                  const std::optional<std::string>& base_url) {
  auto* creds = st.platform.credentials;
  if (!creds) return fail(tr("Хранилище паролей недоступно", "The credential store is not available"));
  std::string k = records::trim_unicode(key);
  // An empty or blank key deletes the entry, and this works without an address.
  if (k.empty()) return creds->remove(kService, id);
  if (!base_url || records::trim_unicode(*base_url).empty())
    return fail(tr("Сначала укажи адрес API", "Enter the API address first"));
  std::string origin = VANTLE_TRY(key_service_origin(*base_url));
  json bound = {{"origin", origin}, {"secret", k}};
  return creds->write(kService, id, "vantle-bound-v1:" + bound.dump());
}

}  // namespace vantle::app
