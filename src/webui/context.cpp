/*
 * Builds the application context from constants: a content policy, an identifier, the permission
 * names and the default window. build_app_context turns them into one JSON text, checks that the
 * start page can be loaded, and returns everything as an AppContext. The text fields of that
 * context are views into literals or into a function static, so they stay valid after the call.
 * Two accessors hand out the policy and the permission names without building anything.
 */
#include <array>
#include <nlohmann/json.hpp>

#include "webui/webui.h"

namespace vantle::webui {
namespace {

// The pieces join into one string with nothing between them, so a piece that ends a directive and
// is followed by another must keep its closing "; ". base-uri and form-action do not fall back to
// default-src and have to be listed themselves.
constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: http://asset.localhost data: blob:; "
    "media-src 'self' asset: http://asset.localhost blob:; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// The release's updater public key (Base64 of a minisign key file), set by
// the build; empty in builds that are not released: every check then fails.
#ifndef VANTLE_UPDATER_PUBKEY
#define VANTLE_UPDATER_PUBKEY ""
#endif
constexpr std::string_view kUpdaterPubkey = VANTLE_UPDATER_PUBKEY;

// Goes into both the JSON text and AppContext::identifier, so the two cannot differ.
constexpr std::string_view kIdentifier = "app.vantle.desktop";

// The size is written by hand: a tenth name without a new size fails to compile, while a removed
// one would leave an empty name at the end.
constexpr std::array<std::string_view, 9> kPermissions = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// Writes the window's fields and the fixed settings as one JSON text.
std::string make_config_json(const WindowDefinition& w) {
  // ordered_json keeps the members in the order written here. The page address is a literal
  // without the leading slash of w.url, so a change to that field does not reach this text.
  nlohmann::ordered_json window = {{"label", w.label},
                                   {"title", w.title},
                                   {"url", "index.html"},
                                   {"width", w.width},
                                   {"height", w.height},
                                   {"decorations", w.decorations},
                                   {"transparent", w.transparent},
                                   {"alwaysOnTop", w.always_on_top},
                                   {"skipTaskbar", w.skip_taskbar},
                                   {"resizable", w.resizable},
                                   {"maximizable", w.maximizable},
                                   {"minimizable", w.minimizable},
                                   {"shadow", w.shadow},
                                   {"focus", w.focus},
                                   {"visible", w.visible},
                                   {"additionalBrowserArgs", w.browser_arguments}};
  // Empty lists are spelled array(), because empty braces would not give a JSON list. The
  // capability names window "main" literally and has to match the label in WindowDefinition.
  nlohmann::ordered_json doc = {
      {"productName", "Vantle"},
      {"identifier", kIdentifier},
      {"app",
       {{"windows", nlohmann::ordered_json::array({window})},
        {"security",
         {{"csp", kCsp},
          {"assetProtocol", {{"enable", true}, {"scope", nlohmann::ordered_json::array()}}},
          {"capabilities",
           nlohmann::ordered_json::array(
               {{{"identifier", "default"},
                 {"windows", {"main"}},
                 {"permissions", nlohmann::ordered_json(std::vector<std::string_view>(
                                     kPermissions.begin(), kPermissions.end()))}}})}}}}},
      {"bundle",
       {{"targets", {"nsis", "msi"}},
        {"createUpdaterArtifacts", true},
        {"category", "Productivity"},
        {"shortDescription", "Desktop utility bar"},
        {"longDescription",
         "Vantle у верхнего края экрана: скриншоты, проекты, сниппеты, задачи, почта, хосты и ИИ."},
        {"icon", {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}},
        {"externalBin", {"binaries/vantle-voice-avx2", "binaries/vantle-voice-sse"}},
        {"windows",
         {{"webviewInstallMode", {{"type", "downloadBootstrapper"}, {"silent", true}}},
          {"nsis",
           {{"installMode", "currentUser"},
            {"languages", {"Russian", "English"}},
            {"displayLanguageSelector", false},
            {"installerIcon", "icons/icon.ico"}}},
          {"wix", {{"language", {"ru-RU", "en-US"}}}}}}}},
      {"plugins",
       {{"updater",
         {{"pubkey", kUpdaterPubkey},
          {"endpoints", nlohmann::ordered_json::array()},
          {"windows", {{"installMode", "passive"}}}}}}}};
  return doc.dump();
}

}  // namespace

std::string_view content_security_policy() {
  return kCsp;
}

std::span<const std::string_view> page_permissions() {
  return kPermissions;
}

Result<AppContext> build_app_context() {
  static const WindowDefinition window{};
  // Must outlive the call, since AppContext keeps only a view of it. It is built on the first call
  // and reused later.
  static const std::string config = make_config_json(window);
  // Only success matters here; the loaded page itself is dropped.
  auto index = load_asset("/index.html");
  if (!index) return fail("the embedded page is missing: " + index.error());
  return AppContext{"Vantle", kIdentifier, window, kUpdaterPubkey, config};
}

}  // namespace vantle::webui
