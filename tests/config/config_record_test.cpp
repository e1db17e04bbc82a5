// The settings record: defaults, file form, readers, legacy migration and the
// set-up's load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::config {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Runs with HOME pointing at an empty folder, so default project roots are empty.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* h = std::getenv("HOME");
    // The text is copied before setenv replaces the variable, because the pointer from getenv may
    // not stay valid. An empty optional records that HOME was not set at all, which TearDown
    // restores with unsetenv.
    if (h) old_home_ = h;
    setenv("HOME", home_.path().c_str(), 1);
    // The sink captures this fixture, so TearDown has to put the old one back before the fixture
    // is destroyed. Each entry has the form "LEVEL message", which the tests compare as a whole.
    old_sink_ = set_log_sink([this](std::string_view level, std::string_view msg) {
      log_.push_back(std::string(level) + " " + std::string(msg));
    });
  }
  void TearDown() override {
    set_log_sink(old_sink_);
    if (old_home_)
      setenv("HOME", old_home_->c_str(), 1);
    else
      unsetenv("HOME");
  }
  TempDir home_;
  TempDir dir_;
  std::optional<std::string> old_home_;
  LogSink old_sink_;
  std::vector<std::string> log_;
};

// The exact text of a default file: 30 keys in declared order, with no newline at the end.
// projectRoots is empty only because HOME points at an empty folder during the tests.
const char* kDefaultFile = R"({
  "hotkeyToggle": "Alt+Backquote",
  "hotkeyScreenshot": "Alt+S",
  "hotkeyTask": "Alt+N",
  "projectRoots": [],
  "scanDepth": 2,
  "editor": "auto",
  "retentionHours": 24,
  "captureAllClipboardImages": false,
  "autostart": true,
  "reduceMotion": false,
  "monitor": "cursor",
  "updateSource": "",
  "updateFeed": "https://cloud.vantle.app/updates/latest.json",
  "reminderSound": true,
  "reminderVolume": 0.6,
  "mailIntervalMin": 3,
  "mailNotify": true,
  "mailPush": true,
  "aiConnections": [],
  "aiActive": "",
  "voiceEnabled": false,
  "voiceHotkey": "Alt+Q",
  "voiceEngine": "local",
  "voiceModel": "base",
  "voiceLang": "",
  "voiceCloudPreset": "groq",
  "voiceCloudBase": "https://api.groq.com/openai/v1",
  "voiceCloudModel": "whisper-large-v3-turbo",
  "uiLang": "auto",
  "syncServer": ""
})";

TEST_F(ConfigTest, DefaultConfigFileTextIsExact) {
  EXPECT_EQ(config_file_text(default_config()), kDefaultFile);
  auto p = dir_ / "config.json";
  ASSERT_TRUE(write_config(p, default_config()));
  EXPECT_EQ(read_file(p), kDefaultFile);
  // Nothing but config.json is left behind by the atomic write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigTest, DefaultRootsKeepTheirOrderAndSkipFiles) {
  // The folders are created in the reverse of the expected order, and that order is not
  // alphabetical either, so the result must follow the fixed order of the candidates.
  fs::create_directories(home_ / "code");
  fs::create_directories(home_ / "Projects");
  fs::create_directories(home_ / "source/repos");
  write_file(home_ / "dev", "a file, not a folder");
  auto roots = default_config().projectRoots;
  EXPECT_EQ(roots,
            (std::vector<std::string>{(home_ / "source/repos").string(),
                                      (home_ / "Projects").string(), (home_ / "code").string()}));
}

TEST_F(ConfigTest, SerializeIsSortedAndLeavesLegacyOut) {
  Config c = default_config();
  // Legacy fields are given values, so their absence from the output shows that they are left out
  // on purpose and not merely because they are empty.
  c.aiPreset = "ollama";
  c.aiBaseUrl = "http://localhost:11434";
  c.aiConnections.push_back({"c1", "", "openai", "https://x.test", "", 0, 0, ""});
  json j = serialize_config(c);
  // The record has 34 fields, and the four legacy ones are not serialized.
  EXPECT_EQ(j.size(), 30u);
  for (const char* k : {"aiPreset", "aiKind", "aiBaseUrl", "aiModel"})
    EXPECT_FALSE(j.contains(k)) << k;
  // Here the keys are in alphabetical order, unlike in the file. The prices were given as the
  // integers 0 but are floating-point fields, so they come out as 0.0.
  EXPECT_EQ(
      json_compact(j["aiConnections"][0]),
      R"({"baseUrl":"https://x.test","currency":"","id":"c1","kind":"openai","model":"","name":"","priceIn":0.0,"priceOut":0.0})");
  std::string file = config_file_text(c);
  EXPECT_EQ(file.find("aiPreset"), std::string::npos);
  // The file keeps the connection's table order.
  EXPECT_NE(file.find(R"("id": "c1",
      "name": "",
      "kind": "openai",
      "baseUrl": "https://x.test",
      "model": "",
      "priceIn": 0.0,
      "priceOut": 0.0,
      "currency": "")"),
            std::string::npos)
      << file;
}

TEST_F(ConfigTest, NonFiniteFloatsAreWrittenAsNull) {
  Config c = default_config();
  // JSON has no notation for infinity, so the value turns into null instead of producing text that
  // a parser would reject.
  c.reminderVolume = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(serialize_config(c)["reminderVolume"].is_null());
}

TEST_F(ConfigTest, RoundTripThroughFileAndValue) {
  Config c = default_config();
  c.projectRoots = {"/a", "/b"};
  // This is 2^64 - 1, the largest unsigned 64-bit value. It would be damaged by a detour through a
  // double or a signed integer.
  c.scanDepth = 18446744073709551615ull;
  c.reminderVolume = 0.65;
  c.aiConnections.push_back(
      {"openai-lx2", "OpenAI", "openai", "https://api.openai.com/v1", "gpt", 2.5, 10, "USD"});
  c.aiActive = "openai-lx2";
  c.uiLang = "en";
  // The record goes through both readers, first as file text and then as a JSON value, and must
  // come back equal each time.
  auto back = parse_config_file(config_file_text(c));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
  auto back2 = parse_config_arg(serialize_config(c));
  ASSERT_TRUE(back2) << back2.error();
  EXPECT_EQ(*back2, c);
}

TEST_F(ConfigTest, MissingKeysTakeDefaultsAndUnknownKeysAreDropped) {
  // The unknown key is skipped together with its nested value. The empty editor string counts as
  // given, so it is kept and not replaced by the default "auto".
  auto c = parse_config_file(R"({"theme": {"x": [1, 2]}, "editor": "", "projectRoots": []})");
  ASSERT_TRUE(c) << c.error();
  Config d = default_config();
  d.editor = "";
  EXPECT_EQ(*c, d);
  auto e = parse_config_file(" \r\n\t{} \n");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, default_config());
  // Whole numbers are accepted for floating-point fields, so 1 reads as 1.0. A connection follows
  // the same leniency as the record: its unknown key x is dropped and its missing id becomes an
  // empty string.
  auto f =
      parse_config_file(R"({"reminderVolume": 1, "aiConnections": [{"priceIn": 3, "x": null}]})");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->reminderVolume, 1.0);
  EXPECT_EQ(f->aiConnections.at(0).priceIn, 3.0);
  EXPECT_EQ(f->aiConnections.at(0).id, "");
}

// An input and the complete message it must be refused with.
struct Refusal {
  const char* text;
  const char* error;
};

TEST_F(ConfigTest, FileReaderRefusalsCarryPositions) {
  // Columns count from 1 and usually point at the last character of the refused value: in
  // {"scanDepth": -1} the digit 1 is character 16. An object is refused before its brace is
  // consumed, so for {"aiConnections": {}} the brace is character 19 but column 18 is reported.
  // Integer fields refuse any number written with a fraction or exponent, even a whole one such as
  // 1e3, and an integer too large for 64 bits is reported as a float. A byte order mark is not
  // skipped.
  const Refusal cases[] = {
      {R"({"scanDepth": -1})", "invalid value: integer `-1`, expected usize at line 1 column 16"},
      {R"({"scanDepth": 2.0})",
       "invalid type: floating point `2.0`, expected usize at line 1 column 17"},
      {R"({"retentionHours": 1e3})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 22"},
      {R"({"mailIntervalMin": 99999999999999999999})",
       "invalid type: floating point `1e+20`, expected u64 at line 1 column 40"},
      {"{\n  \"editor\": null\n}", "invalid type: null, expected a string at line 2 column 16"},
      {R"({"editor": 5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"autostart": "yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 19"},
      {R"({"projectRoots": "C:\\"})",
       "invalid type: string \"C:\\\\\", expected a sequence at line 1 column 23"},
      {R"({"projectRoots": ["a", 1]})",
       "invalid type: integer `1`, expected a string at line 1 column 24"},
      {R"({"aiConnections": [{"id": "a"}, 7]})",
       "invalid type: integer `7`, expected struct AiConnection at line 1 column 33"},
      {R"({"aiConnections": [{"priceOut": "1"}]})",
       "invalid type: string \"1\", expected f64 at line 1 column 35"},
      {R"({"aiConnections": {}})", "invalid type: map, expected a sequence at line 1 column 18"},
      {R"({"editor": "a", "editor": "b"})", "duplicate field `editor` at line 1 column 29"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"null", "invalid type: null, expected struct Config at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse_config_file(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST_F(ConfigTest, ValueReaderRefusalsHaveNoPositionAndVisitKeysSorted) {
  // Both values are wrong, but keys are visited in sorted order, so autostart is reported although
  // scanDepth is listed first. A value has no source text, hence no line or column in the message.
  auto r = parse_config_arg(json{{"scanDepth", -1}, {"autostart", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(parse_config_arg(json(nullptr)).error(), "invalid type: null, expected struct Config");
  EXPECT_EQ(parse_config_arg(json("x")).error(),
            "invalid type: string \"x\", expected struct Config");
  auto empty = parse_config_arg(json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, default_config());
  EXPECT_EQ(parse_shared_config(json{{"retentionHours", "24"}}).error(),
            "invalid type: string \"24\", expected u64");
}

TEST_F(ConfigTest, ArrayFormFollowsDeclaredOrder) {
  // 21st to 24th elements are the legacy keys.
  json arr = json::array({"A",
                          "B",
                          "C",
                          json::array(),
                          3,
                          "vim",
                          1,
                          true,
                          false,
                          true,
                          "primary",
                          "",
                          "",
                          false,
                          0.5,
                          5,
                          false,
                          false,
                          json::array({json::array({"x", "X"})}),
                          "x",
                          "ollama",
                          "",
                          "http://b",
                          "m"});
  auto c = parse_config_arg(arr);
  ASSERT_TRUE(c) << (c ? "" : c.error());
  EXPECT_EQ(c->hotkeyTask, "C");
  EXPECT_EQ(c->editor, "vim");
  EXPECT_EQ(c->aiConnections.at(0).name, "X");
  EXPECT_EQ(c->aiPreset, "ollama");
  EXPECT_EQ(c->aiModel, "m");
  EXPECT_EQ(c->voiceHotkey, "Alt+Q");  // missing trailing elements take defaults
  json too_many = json::array();
  // One element more than the 34 fields. The strings would also be wrong for fields such as
  // projectRoots, yet the error expected is the one about the length.
  for (int i = 0; i < 35; ++i) too_many.push_back("x");
  EXPECT_EQ(parse_config_arg(too_many).error(),
            "invalid length 35, expected fewer elements in array");
}

// conn is compared only when changes is true, so the cases that must not migrate leave it empty.
struct Migration {
  const char* input;
  bool changes;
  AiConnection conn;
};

TEST_F(ConfigTest, LegacyMigration) {
  // A migration needs a base URL or a model: the case with only a preset and a kind stays as it
  // is, and so does a record that already has a connection. The preset becomes the id, or "custom"
  // if it is empty, and an empty kind becomes "openai". Display names are looked up with exact
  // case, so "ollama" gives "Ollama" while "Ollama" falls back to "AI".
  const Migration cases[] = {
      {R"({"aiPreset": "ollama", "aiBaseUrl": "http://localhost:11434/v1"})",
       true,
       {"ollama", "Ollama", "openai", "http://localhost:11434/v1", "", 0, 0, ""}},
      {R"({"aiPreset": "Ollama", "aiModel": "m"})",
       true,
       {"Ollama", "AI", "openai", "", "m", 0, 0, ""}},
      {R"({"aiModel": "m", "aiKind": "anthropic"})",
       true,
       {"custom", "AI", "anthropic", "", "m", 0, 0, ""}},
      {R"({"aiPreset": "anthropic", "aiKind": "anthropic", "aiModel": "c"})",
       true,
       {"anthropic", "Claude", "anthropic", "", "c", 0, 0, ""}},
      {R"({"aiPreset": "lmstudio", "aiBaseUrl": "u"})",
       true,
       {"lmstudio", "LM Studio", "openai", "u", "", 0, 0, ""}},
      {R"({"aiPreset": "openai", "aiKind": "openai"})", false, {}},
      {R"({"aiBaseUrl": "u", "aiConnections": [{"id": "k"}]})", false, {}},
  };
  for (const auto& m : cases) {
    auto c = parse_config_file(m.input);
    ASSERT_TRUE(c) << m.input;
    // migrate_legacy_ai edits the record in place, so a copy is needed to show that a false result
    // means nothing was touched.
    Config before = *c;
    EXPECT_EQ(migrate_legacy_ai(*c), m.changes) << m.input;
    if (m.changes) {
      ASSERT_EQ(c->aiConnections.size(), 1u);
      EXPECT_EQ(c->aiConnections[0], m.conn) << m.input;
      EXPECT_EQ(c->aiActive, m.conn.id);
    } else {
      EXPECT_EQ(*c, before);
    }
  }
}

TEST_F(ConfigTest, SetupWritesDefaultsForMissingFile) {
  auto p = dir_ / "config.json";
  Config c = load_config_at_setup(p);
  EXPECT_EQ(c, default_config());
  EXPECT_EQ(read_file(p), kDefaultFile);
}

TEST_F(ConfigTest, SetupLeavesEmptyObjectAlone) {
  auto p = dir_ / "config.json";
  // An empty object is a valid file whose keys are all missing. Defaults are used in memory only,
  // with no rewrite and no log line.
  write_file(p, "{}");
  EXPECT_EQ(load_config_at_setup(p), default_config());
  EXPECT_EQ(read_file(p), "{}");
  EXPECT_TRUE(log_.empty());
}

TEST_F(ConfigTest, SetupMigratesLegacyAndRewritesWithoutLegacyKeys) {
  auto p = dir_ / "config.json";
  write_file(p, R"({"aiPreset": "ollama", "aiBaseUrl": "http://localhost:11434", "uiLang": "en"})");
  Config c = load_config_at_setup(p);
  ASSERT_EQ(c.aiConnections.size(), 1u);
  EXPECT_EQ(c.aiActive, "ollama");
  EXPECT_EQ(c.aiPreset, "ollama");  // kept in memory
  std::string text = read_file(p);
  EXPECT_EQ(text.find("aiPreset"), std::string::npos);
  EXPECT_EQ(text.find("aiBaseUrl"), std::string::npos);
  EXPECT_NE(text.find(R"("aiActive": "ollama")"), std::string::npos);
  // Loading at set-up also applies the language, so "uiLang": "en" from the file is already in
  // effect here.
  EXPECT_TRUE(is_english());
  // The next start finds the connection and does not migrate again.
  auto again = parse_config_file(text);
  ASSERT_TRUE(again);
  EXPECT_FALSE(migrate_legacy_ai(*again));
}

TEST_F(ConfigTest, SetupKeepsDamagedFileAndCopiesItAside) {
  auto p = dir_ / "config.json";
  // An older copy is planted first, to show that the new damaged text replaces it.
  write_file(p.string() + ".bad", "older copy");
  const std::string damaged = "{\"scanDepth\": -1, \"editor\": \"vim\"}";
  write_file(p, damaged);
  Config c = load_config_at_setup(p);
  // One bad value rejects the whole file: the valid editor "vim" is not kept either.
  EXPECT_EQ(c, default_config());
  EXPECT_EQ(read_file(p), damaged);
  EXPECT_EQ(read_file(p.string() + ".bad"), damaged);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_[0], "ERROR " + p.string() +
                         " повреждён, взяты настройки по умолчанию: invalid value: integer `-1`, "
                         "expected usize at "
                         "line 1 column 16");
}

TEST_F(ConfigTest, SetupTreatsUnreadableFileAsReadFailure) {
  auto p = dir_ / "config.json";
  // The byte 0xFF never occurs in UTF-8, so this fails while reading and not while parsing. The
  // message therefore has no position, but the file is still copied aside.
  write_file(p, "{\"editor\": \"\xff\"}");
  EXPECT_EQ(load_config_at_setup(p), default_config());
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_[0], "ERROR " + p.string() + ": stream did not contain valid UTF-8");
  EXPECT_TRUE(fs::exists(p.string() + ".bad"));

  auto d = dir_ / "folder.json";
  fs::create_directories(d);
  // Cleared so that log_[0] belongs to the load of the folder and not to the previous one.
  log_.clear();
  EXPECT_EQ(load_config_at_setup(d), default_config());
  ASSERT_FALSE(log_.empty());
  // rfind with position 0 can only match at the start, which makes this a prefix check; whatever
  // follows the system's error text is ignored.
  EXPECT_EQ(log_[0].rfind("ERROR " + d.string() + ": Is a directory", 0), 0u) << log_[0];
  EXPECT_TRUE(fs::is_directory(d));
}

TEST_F(ConfigTest, SetupEditorFix) {
  auto p = dir_ / "config.json";
  const char* old_path = std::getenv("PATH");
  // Copied before PATH is replaced, because the pointer from getenv may not stay valid after
  // setenv.
  std::string saved = old_path ? old_path : "";
  TempDir bin;
  // PATH now holds a single empty folder, so no editor command can be found whatever is installed
  // on the machine.
  setenv("PATH", bin.path().c_str(), 1);
  write_file(p, R"({"editor": "code"})");
  // "code" is not on PATH, so it is changed to "auto", and the change is also saved to the file.
  EXPECT_EQ(load_config_at_setup(p).editor, "auto");
  EXPECT_NE(read_file(p).find(R"("editor": "auto")"), std::string::npos);

  // The correction applies to the exact lower-case name. "Code" is kept although no such command
  // exists, and the file stays byte for byte the same.
  write_file(p, R"({"editor": "Code"})");
  EXPECT_EQ(load_config_at_setup(p).editor, "Code");
  EXPECT_EQ(read_file(p), R"({"editor": "Code"})");

  write_file(bin / "code", "#!/bin/sh\n");
  // The stub is made executable so that it counts as a command. With "code" found on PATH, the
  // setting is kept and the file is not rewritten.
  fs::permissions(bin / "code", fs::perms::owner_all);
  write_file(p, R"({"editor": "code"})");
  EXPECT_EQ(load_config_at_setup(p).editor, "code");
  EXPECT_EQ(read_file(p), R"({"editor": "code"})");
  setenv("PATH", saved.c_str(), 1);
}

TEST_F(ConfigTest, UiLanguage) {
  // With "auto" the language comes from the environment: a list that starts with Ukrainian
  // resolves to Russian, and German below resolves to English. Each call also updates what
  // is_english reports.
  setenv("LANGUAGE", "uk_UA:en", 1);
  EXPECT_EQ(resolve_ui_language("auto"), "ru");
  EXPECT_FALSE(is_english());
  EXPECT_EQ(resolve_ui_language("en"), "en");
  EXPECT_TRUE(is_english());
  // Only the exact text "en" selects English. A different case or a leading space does not, so
  // both give "ru" under this environment.
  EXPECT_EQ(resolve_ui_language("EN"), "ru");
  EXPECT_EQ(resolve_ui_language(" en"), "ru");
  setenv("LANGUAGE", "de_DE", 1);
  EXPECT_EQ(resolve_ui_language("auto"), "en");
  // An explicit choice wins over the environment, which still names German here.
  EXPECT_EQ(resolve_ui_language("ru"), "ru");
  unsetenv("LANGUAGE");
  // The language flag outlives the test, so it is put back to Russian for whichever test runs
  // next.
  set_english(false);
}

}  // namespace
}  // namespace vantle::config
