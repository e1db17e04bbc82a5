// shared.json and secrets.json: the two record files of this subsystem.
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/credentials.h"
#include "config/secrets.h"
#include "config/shared.h"
#include "records/store.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::config {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Gives each test an empty directory for the two record files and collects every log line as
// "LEVEL message", so a test can check both what was written and what was reported.
class RecordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    old_sink_ = set_log_sink([this](std::string_view level, std::string_view msg) {
      log_.push_back(std::string(level) + " " + std::string(msg));
    });
  }
  // The sink captures this fixture, so the previous one has to be back before the fixture is
  // destroyed.
  void TearDown() override { set_log_sink(old_sink_); }
  // Loads the file under the record store lock and returns a copy, so tests can inspect the
  // records after the lock is released. An unreadable file fails the test at value().
  std::vector<Shared> shared() {
    std::lock_guard lk(records::record_store_lock());
    return load_shared_settings(dir_ / "shared.json").value();
  }
  std::vector<Secret> secrets() {
    std::lock_guard lk(records::record_store_lock());
    return load_secrets(dir_ / "secrets.json").value();
  }
  test::TempDir dir_;
  LogSink old_sink_;
  std::vector<std::string> log_;
};

// Mixes shared values with ones that stay on this PC, such as projectRoots and updateFeed, so the
// tests can see the two groups being separated.
Config sample() {
  Config c;
  c.projectRoots = {"/p"};
  c.updateFeed = "https://feed.test/updates/latest.json";
  c.voiceCloudBase = "https://api.groq.com/openai/v1";
  c.aiConnections.push_back({"c1", "Mine", "openai", "https://api.test/v1", "m", 1.5, 2, "USD"});
  c.aiActive = "c1";
  c.uiLang = "en";
  c.reminderVolume = 0.65;
  return c;
}

TEST_F(RecordFiles, SharedKeysRoundTripThroughSharedJson) {
  Config c = sample();
  // The projection holds the settings that travel between PCs. The loops below check that the
  // listed shared keys are present and that the ten local ones are absent.
  json proj = shared_settings_of(c);
  ASSERT_EQ(proj.size(), 20u);
  for (auto k : kSharedKeys) EXPECT_TRUE(proj.contains(std::string(k))) << k;
  for (const char* local :
       {"projectRoots", "scanDepth", "editor", "reduceMotion", "updateSource", "updateFeed",
        "voiceEnabled", "voiceEngine", "voiceModel", "syncServer"})
    EXPECT_FALSE(proj.contains(local)) << local;

  write_shared_settings(dir_.path(), c);
  auto list = shared();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].meta.id, "settings");
  EXPECT_EQ(list[0].settings, proj);
  // The stored hash must equal one computed afresh from the loaded record, so saving and loading
  // may not change what is hashed.
  EXPECT_EQ(list[0].meta.hash, shared_hash(list[0]));
  EXPECT_GT(list[0].meta.updated, 0);
  // Keys in settings and in each connection stand in alphabetical order.
  std::string text = read_file(dir_ / "shared.json");
  // Compares positions in the raw text, since parsed JSON would no longer show the order in which
  // the keys were written.
  EXPECT_LT(text.find("\"aiActive\""), text.find("\"aiConnections\""));
  EXPECT_LT(text.find("\"baseUrl\""), text.find("\"currency\""));
  EXPECT_LT(text.find("\"voiceHotkey\""), text.find("\"voiceLang\""));
  EXPECT_EQ(text.find("\"editor\""), std::string::npos);

  // Another PC with different local keys takes the twenty shared values and keeps its own ten.
  Config other;
  other.editor = "vim";
  other.projectRoots = {"/elsewhere"};
  other.voiceEnabled = true;
  // Applying takes two steps: this call only reports the file's settings if they differ from the
  // local projection, and merge_synced_settings then lays them over the local config.
  auto synced = synced_settings_to_apply(dir_.path(), other);
  ASSERT_TRUE(synced);
  Config merged = merge_synced_settings(other, *synced);
  EXPECT_EQ(shared_settings_of(merged), proj);
  EXPECT_EQ(merged.editor, "vim");
  EXPECT_EQ(merged.projectRoots, std::vector<std::string>{"/elsewhere"});
  EXPECT_TRUE(merged.voiceEnabled);
  EXPECT_EQ(merged.aiConnections, c.aiConnections);
  // Nothing to do when the local projection already equals the file.
  EXPECT_FALSE(synced_settings_to_apply(dir_.path(), c));
}

TEST_F(RecordFiles, SharedRecordMovesForwardAndRevivesTombstones) {
  Config c = sample();
  write_shared_settings(dir_.path(), c);
  auto first = shared().at(0);
  c.reminderVolume = 0.6;
  write_shared_settings(dir_.path(), c);
  auto second = shared().at(0);
  EXPECT_NE(second.meta.hash, first.meta.hash);
  // The time moves on by at least 1 even if both writes happen at the same clock reading, so the
  // later record always compares as newer.
  EXPECT_GE(second.meta.updated, first.meta.updated + 1);

  // A tombstone for the settings record. Writing again clears the deleted flag but keeps
  // deletedFrom 4 and its hash, so the record still tells which state had been deleted.
  write_file(
      dir_ / "shared.json",
      R"([{"id":"settings","updated":5,"deleted":true,"deletedFrom":4,"deletedFromHash":"00000000000000aa","hash":""}])");
  write_shared_settings(dir_.path(), c);
  auto revived = shared().at(0);
  EXPECT_FALSE(revived.meta.deleted);
  EXPECT_EQ(revived.meta.deletedFrom, std::optional<std::int64_t>(4));
  EXPECT_EQ(revived.meta.deletedFromHash, std::optional<std::string>("00000000000000aa"));
  EXPECT_EQ(revived.settings, shared_settings_of(c));
}

TEST_F(RecordFiles, SharedFileNormalisationAndErrors) {
  // Two records share one id. Both survive the load, and the second gets a generated id: "g"
  // followed by 32 more characters.
  write_file(dir_ / "shared.json",
             R"([{"id":"settings","settings":{}},{"id":"settings","settings":{"uiLang":"en"}}])");
  auto list = shared();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].meta.id.size(), 33u);
  EXPECT_EQ(list[1].meta.id[0], 'g');

  set_english(true);
  // Valid JSON, but settings is an array where an object is required. The write gives up with one
  // warning and leaves the file as it was, so its content is not lost.
  const std::string broken = R"([{"id":"settings","settings":[]}])";
  write_file(dir_ / "shared.json", broken);
  write_shared_settings(dir_.path(), sample());
  EXPECT_EQ(read_file(dir_ / "shared.json"), broken);
  ASSERT_EQ(log_.size(), 1u);
  // rfind with position 0 works as a starts-with test, so the rest of the message is not pinned.
  EXPECT_EQ(
      log_[0].rfind(
          "WARN shared.json: Error in shared.json: invalid type: sequence, expected a map", 0),
      0u)
      << log_[0];
  set_english(false);
}

TEST_F(RecordFiles, SyncedValueOfWrongTypeLeavesLocalConfig) {
  Config local = sample();
  json synced = shared_settings_of(local);
  // One value of the wrong type, a string where a number belongs, rejects the whole merge: the
  // valid uiLang "ru" is not applied either.
  synced["retentionHours"] = "48";
  synced["uiLang"] = "ru";
  EXPECT_EQ(merge_synced_settings(local, synced), local);
  // Keys missing from the synced object keep their local values. A local-only key such as editor
  // and an unknown key are ignored.
  json partial = {{"uiLang", "ru"}, {"editor", "code"}, {"unknown", 1}};
  Config m = merge_synced_settings(local, partial);
  EXPECT_EQ(m.uiLang, "ru");
  EXPECT_EQ(m.editor, local.editor);
  EXPECT_EQ(m.aiConnections, local.aiConnections);
}

TEST_F(RecordFiles, PutSecretEntryStoresAndRevives) {
  put_secret_entry(dir_.path(), "ai", "c1");
  auto one = secrets();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].meta.id, "ai:c1");
  EXPECT_EQ(one[0].kind, "ai");
  EXPECT_EQ(one[0].name, "c1");
  EXPECT_EQ(one[0].rev.size(), 16u);
  EXPECT_EQ(one[0].meta.hash, secret_hash(one[0]));
  // Storing the same name again keeps a single record but gives it a new rev. That changes the
  // hash too, although kind and name are the same.
  put_secret_entry(dir_.path(), "ai", "c1");
  auto two = secrets();
  ASSERT_EQ(two.size(), 1u);
  EXPECT_NE(two[0].rev, one[0].rev);
  EXPECT_NE(two[0].meta.hash, one[0].meta.hash);
  EXPECT_GT(two[0].meta.updated, one[0].meta.updated);

  // Removal keeps the record as a tombstone: the id stays, kind and hash become empty, and the
  // time moves forward.
  remove_secret_entry(dir_.path(), "ai", "c1");
  auto gone = secrets();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_TRUE(gone[0].meta.deleted);
  EXPECT_EQ(gone[0].kind, "");
  EXPECT_EQ(gone[0].meta.hash, "");
  EXPECT_GT(gone[0].meta.updated, two[0].meta.updated);
  // Both searches give the same position if the first "rev" in the file has an empty value, or if
  // the file has no "rev" at all. A leftover value would make them differ.
  EXPECT_EQ(read_file(dir_ / "secrets.json").find("\"rev\": \"\""),
            read_file(dir_ / "secrets.json").find("\"rev\""));

  // Storing after a removal turns the tombstone back into a live record with a rev of 16
  // characters, instead of adding a second one.
  put_secret_entry(dir_.path(), "ai", "c1");
  auto back = secrets();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_FALSE(back[0].meta.deleted);
  EXPECT_EQ(back[0].kind, "ai");
  EXPECT_EQ(back[0].rev.size(), 16u);
  EXPECT_GT(back[0].meta.updated, gone[0].meta.updated);
}

TEST_F(RecordFiles, BrokenSecretsFileIsLeftAlone) {
  set_english(true);
  write_file(dir_ / "secrets.json", "not json");
  put_secret_entry(dir_.path(), "voice", "groq");
  EXPECT_EQ(read_file(dir_ / "secrets.json"), "not json");
  ASSERT_EQ(log_.size(), 1u);
  // The parser takes the leading "n" for the start of null and fails on the "o", hence column 2.
  EXPECT_EQ(log_[0], "WARN secrets.json: Error in secrets.json: expected ident at line 1 column 2");
  set_english(false);
}

TEST_F(RecordFiles, SecretValuesNeverReachTheIndex) {
  test::FakeCredentials creds;
  auto e = ai_key_entry(&creds, "c1");
  ASSERT_TRUE(bind_secret(*e, "https://api.test", "sk-very-secret"));
  // Only kind and name are passed, never the secret, which stays in the credential store.
  put_secret_entry(dir_.path(), "ai", "c1");
  EXPECT_EQ(read_file(dir_ / "secrets.json").find("sk-very-secret"), std::string::npos);
}

TEST_F(RecordFiles, ReconciliationAddsMissingEntriesOnly) {
  test::FakeCredentials creds;
  creds.write("Vantle Mail", "m1", "");  // an empty password still counts
  creds.write("Vantle AI", "c1", bound_form("https://a.test", "k"));
  creds.write("Vantle Voice", "openai", bound_form("https://api.openai.com", "k"));
  creds.write("Vantle Voice", "groq", bound_form("https://api.groq.com", "k"));
  put_secret_entry(dir_.path(), "voice", "groq");
  auto groq_before = secrets().at(0);
  // Builds the index by hand: the live groq record copied as it was, and a tombstone for ai:c1
  // with time 7, which the revived record must exceed.
  write_file(dir_ / "secrets.json", "[" +
                                        records::canonical_json(secret_to_json_value(groq_before)) +
                                        R"(,{"id":"ai:c1","updated":7,"deleted":true,"hash":""}])");

  // The caller passes the mail and AI ids to look for. Voice names are not passed, yet
  // voice:openai is still found in the store and added.
  reconcile_secrets(dir_.path(), &creds, {{"m1", "m2"}, {"c1", "c2"}});
  auto list = secrets();
  std::map<std::string, Secret> by_id;
  for (const auto& s : list) by_id[s.meta.id] = s;
  // The four are voice:groq, ai:c1, mail:m1 and voice:openai. The list is counted, not the map,
  // because the map would hide two records with one id.
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(by_id["voice:groq"], groq_before);  // already indexed: untouched
  EXPECT_FALSE(by_id["ai:c1"].meta.deleted);    // tombstone revived
  EXPECT_GT(by_id["ai:c1"].meta.updated, 7);
  EXPECT_TRUE(by_id.count("mail:m1"));
  EXPECT_TRUE(by_id.count("voice:openai"));
  // m2 and c2 were asked for but have nothing in the store, so they get no record.
  EXPECT_FALSE(by_id.count("mail:m2"));
  EXPECT_FALSE(by_id.count("ai:c2"));

  // A failing store skips everything and logs nothing.
  test::TempDir other;
  test::FakeCredentials broken;
  broken.fail_all("Platform secure storage failure: locked");
  // Drops earlier lines so that the check below covers only this call.
  log_.clear();
  reconcile_secrets(other.path(), &broken, {{"m1"}, {"c1"}});
  EXPECT_FALSE(fs::exists(other / "secrets.json"));
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace vantle::config
