#pragma once
// Where the program keeps its files: the data directory, the profile folder
// of the signed-in sync account, the credential suffix that keeps the
// credential entries of different data directories apart, and how the
// running copy was installed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle::platform {
class Credentials;
}

namespace vantle::config {

// The value of VANTLE_DATA_DIR (a development data directory), when it is
// set: the one place that reads the variable.
std::optional<std::string> data_dir_override();

// VANTLE_DATA_DIR unchanged when set; else $XDG_DATA_HOME (absolute) or
// ~/.local/share, joined with the application identifier.
Result<std::filesystem::path> resolve_data_dir(std::string_view identifier);

// Once at start, over the data directory and everything below it (links
// never followed, files of other users left alone): takes away the group's
// and others' access, and removes the temporary files that interrupted
// atomic writes left behind.
void tidy_data_dir(const std::filesystem::path& data_dir);

// SHA-256 of the trimmed server without trailing "/", one NUL, and the
// trimmed, lower-cased e-mail: 64 lowercase hex digits.
std::string account_folder_id(std::string_view server, std::string_view email);

// The stored sync session's server and e-mail, when the entry can be read and parsed.
struct StoredAccount {
  std::string server;
  std::string email;
};
std::optional<StoredAccount> read_stored_account(platform::Credentials* creds);

// data_dir/accounts/<account_folder_id> while a sync session is stored, else data_dir.
std::filesystem::path app_profile_dir(const std::filesystem::path& data_dir,
                                      platform::Credentials* creds);

// A path as text, parts that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Process-wide, set at most once; the first value stays.
std::optional<std::string> credential_suffix();
void set_credential_suffix(std::string suffix);
// The set-up's rule: VANTLE_DATA_DIR set -> account_folder_id(profile path, "dev");
// else none when the profile folder is the data directory, else its last component.
void fix_credential_suffix(const std::filesystem::path& data_dir,
                           const std::filesystem::path& profile_dir);
// The suffix the rule gives, without setting it (for tests and the set-up).
std::optional<std::string> credential_suffix_for(bool data_dir_env_set,
                                                 const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& profile_dir);

// "installer", "managed", "legacy" or "portable"; computed afresh each call.
std::string install_kind();
Result<std::filesystem::path> current_exe_path();

// The facts install_kind looks at, so both rules can be tested as pure functions.
struct InstallFacts {
  std::optional<std::filesystem::path> exe;  // nullopt: own path unknown
  std::function<bool(const std::filesystem::path&)> is_file;
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> canonical;
  std::function<std::optional<std::string>(const char*)> env;
};
// As on Windows: uninstall.exe beside the program; under %ProgramFiles%;
// %LOCALAPPDATA%\Programs\Vantle.
std::string windows_install_kind(const InstallFacts& f);
// POSIX: "managed" under /usr or /opt (the package manager's folders, also
// through a link), else "portable": there is no installer of its own here.
std::string posix_install_kind(const InstallFacts& f);

// Why a "managed" copy does not update itself, in the words of its platform.
std::string managed_install_text();
std::string windows_managed_text();
std::string posix_managed_text();

}  // namespace vantle::config
