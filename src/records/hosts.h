#pragma once
// Hosts: the user's stored hosts (hosts.json, "h" ids) merged after the hosts
// of the SSH client configuration, and connecting to them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "records/record.h"
#include "records/store.h"

namespace vantle::records {

struct Host {
  RecordMeta meta;
  std::string name;
  std::string address;
  std::string kind;  // "ssh", "rdp" or "smb"
  std::string user;
  std::optional<std::uint16_t> port;  // written as null when absent
  std::string source;                 // "manual" or "ssh-config"
};

FieldResult<Host> read_host(const json& v);
extern const RecordCodec<Host> kHostCodec;

Result<std::vector<Host>> load_hosts_file(const std::filesystem::path& path);
Result<std::vector<Host>> load_hosts_file_locked(const std::filesystem::path& path);
bool normalize_hosts(std::vector<Host>& list);
Status save_hosts_file(const std::filesystem::path& path, const std::vector<Host>& list);
std::string host_hash(const Host& h);
ordered_json host_to_json_value(const Host& h);
ordered_json write_host_list_json(const Host& h);

// Letters and digits of any script and . _ - : @ [ ]; not empty.
bool is_safe_host_text(std::string_view s);
// What may reach a command line: is_safe_host_text and no leading "-", so it
// can never be read as an option.
bool is_command_line_safe(std::string_view s);

// The SSH client configuration: hosts of its Host lines (patterns skipped)
// with HostName, User and Port applied.
std::vector<Host> parse_ssh_config(std::string_view text);
// USERPROFILE (else HOME) / .ssh / config.
std::optional<std::filesystem::path> ssh_config_path();

// SSH hosts first, then the live stored hosts; never fails.
std::vector<Host> list_hosts(const std::filesystem::path& profile_dir);
Result<Host> save_host(const std::filesystem::path& profile_dir, Host host);
Status delete_host(const std::filesystem::path& profile_dir, const std::string& id);

// Terminals tried, in order, for an ssh session.
const std::vector<std::string>& terminal_programs();
// Starts the connection without waiting for it.
Status connect_host(const std::vector<Host>& hosts, const std::string& id, const std::string& how,
                    platform::Processes& processes, platform::Desktop& desktop);

}  // namespace vantle::records
