#pragma once
// The local speech models: the built-in table, the models folder and the
// checked download.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantle::voice {

struct VoiceModel {
  std::string id;
  std::string file;
  std::string sha256;  // 64 lowercase hex digits of the published file
  std::string title_ru;
  std::string title_en;
  std::uint64_t size = 0;
};

// The three rows in their order (base, small, turbo).
std::vector<VoiceModel> default_voice_models();
// The public download point of whisper.cpp model files.
std::string default_model_base_url();

Result<VoiceModel> find_voice_model(const std::vector<VoiceModel>& table, std::string_view id);

std::filesystem::path models_dir(const std::filesystem::path& profile_dir);
std::filesystem::path model_path(const std::filesystem::path& profile_dir, const VoiceModel& m);
bool model_downloaded(const std::filesystem::path& profile_dir, const VoiceModel& m);

struct DownloadOptions {
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds read_timeout{60};
};

// Streams base + file name into "<file>.part", hashing as it goes; checks the
// digest and only then renames it into place. `progress` gets (done, total)
// at most once per whole percent of the table's size.
Status download_voice_model(const std::filesystem::path& profile_dir, const VoiceModel& m,
                            std::string_view base_url,
                            const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                            const DownloadOptions& options = {});

}  // namespace vantle::voice
