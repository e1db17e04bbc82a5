// config.json, state.json and the setting values that arrive as JSON (the settings page,
// synced settings, one AI connection): whatever reads is written and read
// back to the same settings. Stored secrets and service addresses too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/state_file.h"
#include "config/config.h"
#include "config/credentials.h"
#include "config/shared.h"

namespace {

using namespace vantle;

void values(const json& v) {
  if (auto c = config::parse_config_arg(v)) {
    // Legacy keys are read, never written: compare what is written.
    json written = config::serialize_config(*c);
    auto back = config::parse_config_arg(written);
    if (!back || config::serialize_config(*back) != written) __builtin_trap();
  }
  if (auto c = config::parse_shared_config(v)) (void)config::shared_settings_of(*c);
  (void)config::merge_synced_settings(config::Config{}, v);
  if (auto a = config::parse_ai_connection(v)) {
    config::Config c;
    c.aiConnections.push_back(*a);
    auto back = config::parse_config_arg(config::serialize_config(c));
    if (!back || back->aiConnections.size() != 1 || back->aiConnections[0] != *a) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto cfg = config::parse_config_file(text)) {
    std::string written = config::config_file_text(*cfg);
    auto back = config::parse_config_file(written);
    if (!back || config::config_file_text(*back) != written) __builtin_trap();
  }
  if (auto st = app::state_from_text(text)) {
    std::string written = app::state_to_json(*st).dump();
    auto back = app::state_from_text(written);
    if (!back || app::state_to_json(*back).dump() != written) __builtin_trap();
  }
  if (auto v = parse_json_strict(text)) values(*v);
  if (auto b = config::parse_bound_secret(text)) {
    auto again = config::parse_bound_secret(config::bound_form(b->origin, b->secret));
    if (!again || again->origin != b->origin || again->secret != b->secret) __builtin_trap();
  }
  if (auto u = config::parse_url(text)) {
    // The normalised origin is itself an acceptable address of the same place.
    if (auto origin = config::service_origin(text)) {
      auto again = config::parse_url(*origin);
      if (!again || again->host != u->host || again->port != u->port) __builtin_trap();
    }
  }
  (void)config::key_service_origin(text);
  return 0;
}
