/*
 * Checks, stores and deletes the API key of an AI connection, changing the credential store first
 * and the list for the profile second.
 */
#include "ai/keys.h"

#include "config/credentials.h"
#include "config/secrets.h"
#include "records/unicode.h"
#include "util/tr.h"

namespace vantle::ai {

bool ai_has_key(platform::Credentials* store, const std::string& id) {
  return config::read_ai_key_entry(store, id).has_value();
}

Status ai_set_key(platform::Credentials* store, const std::filesystem::path& profile_dir,
                  const std::string& id, const std::string& key,
                  const std::optional<std::string>& base_url) {
  auto entry = VANTLE_TRY(config::ai_key_entry(store, id));
  std::string k = records::trim_unicode(key);
  if (k.empty()) {
    VANTLE_TRY_STATUS(entry.remove());
    config::remove_secret_entry(profile_dir, "ai", id);
    return {};
  }
  // Checked only after the blank-key branch, so a key can be deleted without an address.
  if (!base_url || records::trim_unicode(*base_url).empty())
    return fail(tr("Сначала укажи адрес API", "Enter the API address first"));
  if (!config::parse_url(*base_url)) return fail(tr("Неверный адрес API", "Invalid API address"));
  std::string origin = VANTLE_TRY(config::key_service_origin(*base_url));
  // The entry is listed only once the bind has succeeded, so a failed store adds nothing to the
  // list.
  VANTLE_TRY_STATUS(config::bind_secret(entry, origin, k));
  config::put_secret_entry(profile_dir, "ai", id);
  return {};
}

}  // namespace vantle::ai
