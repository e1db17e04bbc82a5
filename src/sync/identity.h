#pragma once
// The two identities that tie a sync account to this PC: the name of the
// account's folder under "accounts" and the device id and name sent to the
// service.
#include <optional>
#include <string>
#include <string_view>

namespace vantle::sync {

// Surrounding Unicode white space removed (the White_Space property).
std::string trim_unicode(std::string_view text);
// Full Unicode lower-casing (root locale); invalid UTF-8 becomes U+FFFD.
std::string lower_unicode(std::string_view text);
// Server address as the sync code keeps it: trimmed, every trailing "/" removed.
std::string normalize_server_address(std::string_view server);

// 64 lowercase hex digits: SHA-256 of the trimmed server address without
// trailing "/", one NUL byte, and the trimmed, lower-cased e-mail address.
std::string account_folder_id(std::string_view server, std::string_view email);

struct DeviceIdentity {
  std::string id;
  std::string name;
  bool operator==(const DeviceIdentity&) const = default;
};

// `data_dir_device_id` is the deviceId of state.json in the data directory
// itself; when empty, the in-memory State's deviceId is used. The name is
// COMPUTERNAME when set and valid text, else "Windows".
DeviceIdentity device_identity(std::string_view data_dir_device_id, std::string_view state_device_id);
// The same with the environment value given (nullopt = not set); for tests.
std::string device_name_from(std::optional<std::string_view> computername);

}  // namespace vantle::sync
