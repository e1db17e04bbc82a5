#pragma once
// The settings record kept in config.json.
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace vantle::config
