#pragma once
// The two identities that tie a sync account to this PC: the name of the
// account's folder under "accounts" and the device id and name sent to the
// service.
#include <optional>
#include <string>
#include <string_view>

#include "config/paths.h"

namespace vantle::sync {

// Server address as the sync code keeps it: trimmed, every trailing "/" removed.
std::string normalize_server_address(std::string_view server);

// 64 lowercase hex digits: SHA-256 of the trimmed server address without
// trailing "/", one NUL byte, and the trimmed, lower-cased e-mail address.
// The configuration computes the profile folder with the same function.
using config::account_folder_id;

struct DeviceIdentity {
  std::string id;
  std::string name;
  bool operator==(const DeviceIdentity&) const = default;
};

// `data_dir_device_id` is the deviceId of state.json in the data directory
// itself; when empty, the in-memory State's deviceId is used. The name is
// COMPUTERNAME when set and valid text, else the system's own device name
// (platform/words.h).
DeviceIdentity device_identity(std::string_view data_dir_device_id,
                               std::string_view state_device_id);
// The same with the environment value given (nullopt = not set) and the name
// used without it; for tests.
std::string device_name_from(std::optional<std::string_view> computername,
                             std::string_view fallback);

}  // namespace vantle::sync
