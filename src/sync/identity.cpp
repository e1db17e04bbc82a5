#include "sync/identity.h"

#include <cstdlib>

#include "platform/words.h"
#include "records/unicode.h"
#include "util/os.h"

namespace vantle::sync {

std::string normalize_server_address(std::string_view server) {
  std::string s = records::trim_unicode(server);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string device_name_from(std::optional<std::string_view> computername,
                             std::string_view fallback) {
  // Valid text survives the round trip through code points unchanged.
  if (computername && records::u32_to_utf8(records::utf8_to_u32(*computername)) == *computername)
    return std::string(*computername);
  return std::string(fallback);
}

DeviceIdentity device_identity(std::string_view data_dir_device_id,
                               std::string_view state_device_id) {
  DeviceIdentity d;
  d.id = std::string(data_dir_device_id.empty() ? state_device_id : data_dir_device_id);
  // As UTF-8: the ANSI form would turn a Cyrillic computer name into '?'.
  auto env = os::get_env("COMPUTERNAME");
  d.name = device_name_from(env ? std::optional<std::string_view>(*env) : std::nullopt,
                            platform::default_device_name());
  return d;
}

}  // namespace vantle::sync
