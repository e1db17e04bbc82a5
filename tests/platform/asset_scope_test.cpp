// Which local files the page may load by their image address.
#include "platform/asset_scope.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace vantle;
using namespace vantle::platform;
namespace fs = std::filesystem;

namespace {

// The page's encoding of a path (encodeURIComponent).
std::string encode(const std::string& path) {
  // These nine marks, letters and digits pass unchanged. The slash is not among them, so a whole
  // path becomes one segment: /tmp/a.png turns into %2Ftmp%2Fa.png.
  static const std::string keep = "-_.!~*'()";
  std::string out;
  // The bytes are read as unsigned because isalnum takes no negative values except EOF, and
  // because the shift below must give an index from 0 to 15. A letter outside ASCII is escaped
  // byte by byte in UTF-8: с (D1 81) becomes %D1%81.
  for (unsigned char c : path) {
    if (std::isalnum(c) || keep.find(char(c)) != std::string::npos) {
      out.push_back(char(c));
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      // The high half goes first: a slash is 0x2F, so it gives 2 and then F.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string url(const fs::path& p) {
  return std::string(kAssetSchemeBase) + encode(p.string());
}

// Each test gets its own tree, with good files, files outside the folder and links between them,
// and a scope that already allows screens. The scope only answers with paths here, so the file
// contents are never compared.
class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screens = dir / "screens";
    fs::create_directories(screens / "sub");
    // A folder with an image's name: the ending alone must not make it a file.
    fs::create_directories(screens / "folder.png");
    // The name starts with the same letters as screens, so comparing paths as plain text would
    // take it for inside.
    fs::create_directories(dir / "screens2");
    test::write_file(screens / "a.png", "png");
    test::write_file(screens / "sub" / "b.png", "png");
    test::write_file(screens / "скрин 1 (копия).png", "png");
    test::write_file(dir / "outside.png", "secret");
    test::write_file(dir / "screens2" / "c.png", "secret");
    fs::create_symlink(screens / "a.png", screens / "link-in.png");
    fs::create_symlink(dir / "outside.png", screens / "link-out.png");
    // This link leads back to the parent, so screens/up/outside.png looks inside by its text but
    // ends outside.
    fs::create_symlink(dir.path(), screens / "up");
    // This comes after the folders are made, because allow_dir refuses a path that does not exist.
    // A failure here keeps the test body from running.
    ASSERT_TRUE(scope.allow_dir(screens));
  }
  test::TempDir dir;
  fs::path screens;
  AssetScope scope;
};

}  // namespace

TEST_F(AssetScopeTest, ServesOnlyFilesInsideTheAllowedFolder) {
  // Served paths come back with links resolved. The expected ones start from the canonical folder
  // too, or they would differ wherever the temporary folder is itself reached through a link.
  const fs::path canon = fs::canonical(screens);
  struct Case {
    std::string url;
    // No value means the address must be refused.
    std::optional<fs::path> served;
  };
  // The bare base lets a case add a tail that url() would never produce, such as an unescaped
  // slash or a cut-off escape.
  const std::string base(kAssetSchemeBase);
  const std::vector<Case> cases = {
      {url(screens / "a.png"), canon / "a.png"},
      {url(screens / "sub" / "b.png"), canon / "sub" / "b.png"},
      {url(screens / "скрин 1 (копия).png"), canon / "скрин 1 (копия).png"},
      {std::string(kAssetHttpBase) + encode((screens / "a.png").string()), canon / "a.png"},
      {url(screens / "a.png") + "?v=2#top", canon / "a.png"},
      // A link that stays inside is the file it names.
      {url(screens / "link-in.png"), canon / "a.png"},
      // Out of the folder by name, by link or by another absolute path.
      {url(screens / ".." / "outside.png"), std::nullopt},
      {url(screens / "sub" / ".." / "a.png"), std::nullopt},
      {url(screens / "." / "a.png"), std::nullopt},
      {url(screens / "link-out.png"), std::nullopt},
      {url(screens / "up" / "outside.png"), std::nullopt},
      {url(dir / "outside.png"), std::nullopt},
      {url(dir / "screens2" / "c.png"), std::nullopt},  // a sibling sharing the name's start
      {url("/etc/passwd"), std::nullopt},
      // Encoding tricks: undecoded slashes and dots, a second round, broken escapes, NUL.
      {base + (screens / ".." / "outside.png").string().substr(1), std::nullopt},
      {base + encode(screens.string()) + "%2F%2E%2E%2Foutside.png", std::nullopt},
      {base + encode(screens.string()) + "%252F%252E%252E%252Foutside.png", std::nullopt},
      {base + encode((screens / "a.png").string()) + "%00.txt", std::nullopt},
      {base + encode((screens / "a.png").string()) + "%", std::nullopt},
      {base + encode((screens / "a.png").string()) + "%2", std::nullopt},
      {base + encode((screens / "a.png").string()) + "%zz", std::nullopt},
      {base + encode(screens.string()) + "%2F%FF.png", std::nullopt},
      // Not a file, not there, not absolute, not this scheme or host.
      {url(screens), std::nullopt},
      {url(screens / "folder.png"), std::nullopt},
      {url(screens / "missing.png"), std::nullopt},
      {base + "a.png", std::nullopt},
      {base, std::nullopt},
      {"file://" + (screens / "a.png").string(), std::nullopt},
      {"asset://evil/" + encode((screens / "a.png").string()), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = scope.resolve(c.url);
    if (c.served) {
      // This has to stop the test on failure, since the next line dereferences the result.
      ASSERT_TRUE(r) << c.url << ": " << r.error();
      EXPECT_EQ(*r, *c.served) << c.url;
    } else {
      EXPECT_FALSE(r) << c.url << " served " << r->string();
    }
  }
}

TEST_F(AssetScopeTest, NothingIsServedBeforeAFolderIsAllowed) {
  AssetScope empty;
  EXPECT_TRUE(empty.allowed().empty());
  // The file exists and the fixture's scope would serve it, so only the empty list can be the
  // reason for the refusal.
  EXPECT_FALSE(empty.resolve(url(screens / "a.png")));
  // The list holds the canonical folder, not the path as it was passed in.
  EXPECT_EQ(scope.allowed(), (std::vector<fs::path>{fs::canonical(screens)}));
}

TEST_F(AssetScopeTest, OnlyAFolderCanBeAllowed) {
  AssetScope s;
  EXPECT_FALSE(s.allow_dir(screens / "a.png"));
  EXPECT_FALSE(s.allow_dir(dir / "missing"));
  // A refused call leaves no entry behind.
  EXPECT_TRUE(s.allowed().empty());
  // The same folder by another name is one entry.
  ASSERT_TRUE(s.allow_dir(screens / "sub" / ".."));
  ASSERT_TRUE(s.allow_dir(screens));
  // screens/sub/.. and screens both resolve to one folder, and the second call still succeeds
  // though it adds nothing.
  EXPECT_EQ(s.allowed().size(), 1u);
}

// The ending is matched without regard to case. An ending that is not a known image type, or none
// at all, gets the generic binary type, and that includes .html.
TEST(AssetContentType, ByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png", "image/png"},
      {"A.PNG", "image/png"},
      {"b.jpg", "image/jpeg"},
      {"b.JPEG", "image/jpeg"},
      {"c.gif", "image/gif"},
      {"d.webp", "image/webp"},
      {"e.bmp", "image/bmp"},
      {"f.html", "application/octet-stream"},
      {"noext", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(asset_content_type(name), type) << name;
}
