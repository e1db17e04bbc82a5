#pragma once
// The settings record kept in config.json: defaults, JSON forms, readers and
// the set-up's load with legacy migration.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantle::platform {
class Processes;
}

namespace vantle::config {

struct AiConnection {
  std::string id;
  std::string name;
  std::string kind;
  std::string baseUrl;
  std::string model;
  double priceIn = 0;
  double priceOut = 0;
  std::string currency;
  bool operator==(const AiConnection&) const = default;
};

struct Config {
  std::string hotkeyToggle = "Alt+Backquote";
  std::string hotkeyScreenshot = "Alt+S";
  std::string hotkeyTask = "Alt+N";
  std::vector<std::string> projectRoots;
  std::uint64_t scanDepth = 2;
  std::string editor = "auto";
  std::uint64_t retentionHours = 24;
  bool captureAllClipboardImages = false;
  bool autostart = true;
  bool reduceMotion = false;
  std::string monitor = "cursor";
  std::string updateSource;
  std::string updateFeed;  // filled with the built-in feed by default_config
  bool reminderSound = true;
  double reminderVolume = 0.6;
  std::uint64_t mailIntervalMin = 3;
  bool mailNotify = true;
  bool mailPush = true;
  std::vector<AiConnection> aiConnections;
  std::string aiActive;
  // Legacy single-endpoint keys: read from every input, never written.
  std::string aiPreset;
  std::string aiKind;
  std::string aiBaseUrl;
  std::string aiModel;
  bool voiceEnabled = false;
  std::string voiceHotkey = "Alt+Q";
  std::string voiceEngine = "local";
  std::string voiceModel = "base";
  std::string voiceLang;
  std::string voiceCloudPreset = "groq";
  std::string voiceCloudBase;  // filled with the built-in speech address by default_config
  std::string voiceCloudModel = "whisper-large-v3-turbo";
  std::string uiLang = "auto";
  std::string syncServer;
  bool operator==(const Config&) const = default;
};

// Built-in addresses (https; the code that uses them expects that).
inline constexpr std::string_view kDefaultUpdateFeed =
    "https://cloud.vantle.app/updates/latest.json";
inline constexpr std::string_view kDefaultVoiceCloudBase = "https://api.groq.com/openai/v1";

// The defaults; projectRoots looks at the file system and environment on every call.
Config default_config();

// The 30 keys as a JSON object value (sorted keys, as every json value here).
json serialize_config(const Config& c);
// The same in the file's order (table order, nested connections too).
ordered_json config_file_json(const Config& c);
// Pretty text of config.json.
std::string config_file_text(const Config& c);
// Atomic write of config.json (no save hook: not a synced file).
Status write_config(const std::filesystem::path& path, const Config& c);

// Readers: lenient per key, strict per value. The file reader reports
// positions (" at line L column C"); the value readers do not.
Result<Config> parse_config_file(std::string_view text);
Result<Config> parse_config_arg(const json& value);
Result<Config> parse_shared_config(const json& value);
Result<AiConnection> parse_ai_connection(const json& value);

// Legacy single-endpoint AI keys -> one connection; true when it changed c.
bool migrate_legacy_ai(Config& c);

// "ru" or "en"; sets the process-wide English flag (util/tr.h).
std::string resolve_ui_language(std::string_view ui_lang);

// The set-up's configuration step; never fails. A file that exists but cannot
// be read or parsed is copied aside as "<name>.bad" (replacing an older copy)
// and left in place. `procs` answers the editor fix's PATH lookup; null means
// a plain search of PATH.
Config load_config_at_setup(const std::filesystem::path& path,
                            platform::Processes* procs = nullptr);

// The same step with its writes left to the caller: `write` tells that
// config.json is to be written with `cfg` (a missing file, a migration or
// the editor fix), which load_config_at_setup does at once.
struct SetupConfig {
  Config cfg;
  bool write = false;
};
SetupConfig read_config_at_setup(const std::filesystem::path& path,
                                 platform::Processes* procs = nullptr);

// write_config, and log_error on failure.
void write_config_at_setup(const std::filesystem::path& path, const Config& c);

}  // namespace vantle::config
