/*
 * Checks the embedded page and its table of files, then the window and security settings the app
 * starts with. The asset tests walk the table from assets() and fetch entries through load_asset,
 * so what the table says of a file is held against what the loader returns. The context test
 * parses the configuration text and compares it with the key and policy handed out separately, so
 * the two can't drift apart. No test relies on another having run first.
 */
#include "webui/webui.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

namespace vantle::webui {
namespace {

// Gives the first path in table order with this ending, or an empty string when none has it.
// Several entries can end in ".js", so the table's order decides which one comes back.
std::string find_asset(std::string_view suffix) {
  for (const auto& a : assets())
    if (a.path.ends_with(suffix)) return std::string(a.path);
  return {};
}

TEST(AssetTable, HoldsOnePageOneStyleSheetAndTheScripts) {
  // The entry script and the chunks the panel loads later: all scripts.
  ASSERT_GE(assets().size(), 3u);
  // The set folds repeated types, so the comparison below holds for any number of scripts, yet
  // fails on a fourth type as well as on a missing one.
  std::set<std::string> types;
  int pages = 0, sheets = 0;
  for (const auto& a : assets()) {
    EXPECT_TRUE(a.path.starts_with("/")) << a.path;
    types.insert(std::string(a.content_type));
    pages += a.path.ends_with(".html");
    sheets += a.path.ends_with(".css");
    if (a.path.ends_with(".js")) {
      EXPECT_TRUE(a.path.starts_with("/assets/")) << a.path;
    }
  }
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(sheets, 1);
  EXPECT_EQ(types,
            (std::set<std::string>{"text/html; charset=utf-8", "text/javascript; charset=utf-8",
                                   "text/css; charset=utf-8"}));
  EXPECT_EQ(find_asset("index.html"), "/index.html");
}

TEST(AssetTable, EveryChunkAScriptImportsIsEmbedded) {
  if (is_placeholder_page()) GTEST_SKIP() << "stand-in page";
  // A chunk missing from the table would leave a tab blank: every relative
  // import ("./chunk-….js") of every script must be a key of the table.
  std::set<std::string> keys;
  // All keys are gathered first, because a script may import a chunk that stands later in the
  // table.
  for (const auto& a : assets()) keys.insert(std::string(a.path));
  int imports = 0;
  for (const auto& a : assets()) {
    if (!a.path.ends_with(".js")) continue;
    auto body = load_asset(a.path);
    ASSERT_TRUE(body) << a.path;
    for (std::size_t at = body->body.find("\"./"); at != std::string::npos;
         at = body->body.find("\"./", at + 1)) {
      auto end = body->body.find('"', at + 1);
      ASSERT_NE(end, std::string::npos);
      // "at" is the opening quote, so three characters go: the quote, the dot and the slash. For
      // "./a.js" with at = 10 the closing quote is at 17, and the 17 - 10 - 3 = 4 characters from
      // 13 on are a.js.
      std::string name = body->body.substr(at + 3, end - at - 3);
      if (!name.ends_with(".js")) continue;
      ++imports;
      EXPECT_TRUE(keys.count("/assets/" + name)) << a.path << " imports " << name;
    }
  }
  // Without this the loop would also pass when it found no import to check.
  EXPECT_GT(imports, 0) << "the page is split into chunks";
}

TEST(AssetTable, RootAndQueryMeanTheSameFile) {
  auto index = load_asset("/index.html");
  ASSERT_TRUE(index) << index.error();
  // A query or fragment is dropped before the lookup, and what remains may be "/" or nothing at
  // all; both still lead to the page.
  for (std::string_view alias : {"/", "", "/index.html?x=1", "/#top", "/?"}) {
    auto r = load_asset(alias);
    ASSERT_TRUE(r) << alias;
    EXPECT_EQ(r->body, index->body) << alias;
    EXPECT_EQ(r->content_type, "text/html; charset=utf-8");
  }
}

TEST(AssetTable, PageRefersToItsScriptAndStyleByAbsolutePath) {
  auto index = load_asset("/");
  ASSERT_TRUE(index);
  // The names are looked up, not written out, so they may change between builds. The script the
  // page names must be the first one in the table for this to hold.
  const std::string js = find_asset(".js"), css = find_asset(".css");
  ASSERT_FALSE(js.empty());
  ASSERT_FALSE(css.empty());
  EXPECT_NE(index->body.find("src=\"" + js + "\""), std::string::npos) << index->body;
  EXPECT_NE(index->body.find("href=\"" + css + "\""), std::string::npos) << index->body;
  EXPECT_NE(index->body.find("lang=\"ru\""), std::string::npos);
  EXPECT_NE(index->body.find("<title>Vantle</title>"), std::string::npos);
  // CSP forbids inline scripts: every script must be an external file.
  EXPECT_EQ(index->body.find("<script>"), std::string::npos);
}

TEST(AssetTable, DecompressesToTheRecordedSizes) {
  for (const auto& a : assets()) {
    auto body = load_asset(a.path);
    auto sizes = asset_sizes(a.path);
    ASSERT_TRUE(body && sizes) << a.path;
    EXPECT_EQ(body->body.size(), sizes->uncompressed) << a.path;
    EXPECT_GT(sizes->compressed, 0u);
    EXPECT_EQ(body->body.find('\0'), std::string::npos) << a.path;
  }
}

// Apart from the aliases above, a key must match exactly: letter case counts, dot segments aren't
// resolved, and a missing, doubled or trailing slash makes another key.
TEST(AssetTable, UnknownKeysAreNotFound) {
  for (std::string_view path : {"/missing.js", "/assets/", "index.html", "/../index.html",
                                "/INDEX.HTML", "/index.html/", "//index.html"}) {
    auto r = load_asset(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "not found");
  }
}

TEST(AppContext, WindowPolicyAndUpdaterKey) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Vantle");
  EXPECT_EQ(ctx->window.label, "main");
  EXPECT_EQ(ctx->window.width, 700);
  EXPECT_EQ(ctx->window.height, 560);
  EXPECT_TRUE(ctx->window.transparent && ctx->window.always_on_top && ctx->window.skip_taskbar);
  EXPECT_FALSE(ctx->window.decorations || ctx->window.visible || ctx->window.focus ||
               ctx->window.resizable);
  // The release's key comes from the build; other builds carry none.
  EXPECT_TRUE(ctx->updater_pubkey.empty() || ctx->updater_pubkey.size() == 152u);

  auto doc = nlohmann::json::parse(ctx->config_json);
  // A key missing from the document reads as null, which equals no string, so this comparison and
  // the next fail on absence too.
  EXPECT_EQ(doc["plugins"]["updater"]["pubkey"], ctx->updater_pubkey);
  EXPECT_EQ(doc["app"]["security"]["csp"], content_security_policy());
  EXPECT_TRUE(doc["app"]["security"]["assetProtocol"]["scope"].empty());

  const std::string csp(content_security_policy());
  // The semicolon after script-src 'self' ends that directive, so a further script source would
  // break the match.
  for (const char* directive :
       {"script-src 'self';", "object-src 'none'", "frame-src 'none'", "base-uri 'none'",
        "form-action 'none'", "connect-src 'self' ipc: http://ipc.localhost"})
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(AppContext, PageMayCallNoPluginCommand) {
  for (auto p : page_permissions()) {
    EXPECT_TRUE(p.starts_with("core:")) << p;
    EXPECT_TRUE(p.ends_with(":default")) << p;
  }
  // The exact count makes any added or removed permission show up here.
  EXPECT_EQ(page_permissions().size(), 9u);
}

}  // namespace
}  // namespace vantle::webui
