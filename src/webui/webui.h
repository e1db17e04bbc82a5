#pragma once
// The embedded application context: the page's files, the policy they are
// served under, the window the shell opens and the updater's settings.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle::webui {

// One embedded file, keyed by its path from the root ("/index.html").
struct Asset {
  std::string_view path;
  std::string_view content_type;
};

// A file ready to send: decompressed bytes plus the headers' values.
struct ServedAsset {
  std::string body;
  std::string_view content_type;
};

// Every embedded file, in table order.
std::span<const Asset> assets();

// Answers a request of the page: "/" means "/index.html"; a query or fragment
// is ignored. Error text "not found" for a key outside the table.
Result<ServedAsset> load_asset(std::string_view request_path);

// Compressed and uncompressed sizes of one entry, for the benchmark and tests.
struct AssetSizes {
  std::size_t compressed = 0;
  std::size_t uncompressed = 0;
};
Result<AssetSizes> asset_sizes(std::string_view path);

// True when the table holds the stand-in page built without Node.
bool is_placeholder_page();

// Sent with every page resource.
std::string_view content_security_policy();

struct WindowDefinition {
  std::string_view label = "main";
  std::string_view title = "Vantle";
  std::string_view url = "/index.html";  // on the program's own scheme
  int width = 700;                       // logical px
  int height = 560;
  bool decorations = false;
  bool transparent = true;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool shadow = false;
  bool focus = false;
  bool visible = false;  // the set-up step places it first
  std::string_view browser_arguments =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--autoplay-policy=no-user-gesture-required";
};

struct AppContext {
  std::string_view product_name;  // also the window title and the publisher
  std::string_view identifier;    // reverse-domain id for per-user folders
  WindowDefinition window;
  std::string_view updater_pubkey;  // minisign key file, standard Base64 (152 chars)
  std::string_view config_json;     // the same settings as one JSON document
};

// Built once at start-up; checks that the table and the settings hang
// together (the caller ends the process with 101 on an error).
Result<AppContext> build_app_context();

// The capability of window "main": the shell's core default permission sets.
std::span<const std::string_view> page_permissions();

}  // namespace vantle::webui
