#pragma once
// shared.json: the one synced record ("settings") holding the twenty Config
// keys that follow the user from PC to PC.
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "records/record.h"
#include "records/store.h"

namespace vantle::config {

inline constexpr std::array<std::string_view, 20> kSharedKeys = {
    "hotkeyToggle",
    "hotkeyScreenshot",
    "hotkeyTask",
    "voiceHotkey",
    "monitor",
    "autostart",
    "uiLang",
    "reminderSound",
    "reminderVolume",
    "retentionHours",
    "captureAllClipboardImages",
    "mailIntervalMin",
    "mailNotify",
    "mailPush",
    "aiConnections",
    "aiActive",
    "voiceLang",
    "voiceCloudPreset",
    "voiceCloudBase",
    "voiceCloudModel",
};

struct Shared {
  records::RecordMeta meta;
  json settings = json::object();
  bool operator==(const Shared&) const = default;
};

extern const records::RecordCodec<Shared> kSharedCodec;

inline constexpr std::string_view kSharedFile = "shared.json";
inline constexpr std::string_view kSharedRecordId = "settings";

// The shared keys of a configuration with their serialize_config values.
json shared_settings_of(const Config& c);

// The record-file operations (the caller holds record_store_lock()).
Result<std::vector<Shared>> load_shared_settings(const std::filesystem::path& path);
bool normalize_shared_records(std::vector<Shared>& list);
Status save_shared_file(const std::filesystem::path& path, const std::vector<Shared>& list);
std::string shared_hash(const Shared& s);

// Stores the shared keys of `c` in the "settings" record (reviving a
// tombstone); failures are logged as WARN "shared.json: {}".
void write_shared_settings(const std::filesystem::path& profile_dir, const Config& c);

// The configuration that synced settings give: the local one with the shared
// keys present in `synced` replaced. A synced value of the wrong type gives
// the local configuration unchanged.
Config merge_synced_settings(const Config& local, const json& synced);

// The first live record of shared.json, when it holds a non-empty settings
// object that differs from the local projection. Loads under record_store_lock().
std::optional<json> synced_settings_to_apply(const std::filesystem::path& profile_dir,
                                             const Config& local);

}  // namespace vantle::config
