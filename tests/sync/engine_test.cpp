// The pure units of the record exchange: sync-state.json, the sealed
// envelope and its checks, applying downloaded changes, the merge decision
// with its conflict copies, and the secrets collection.
#include "sync/engine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "config/credentials.h"
#include "config/secrets.h"
#include "records/snippets.h"
#include "records/tasks.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "sync/envelope.h"
#include "sync/merge.h"
#include "sync/secret_store.h"
#include "sync/sync_state.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::sync {
namespace {

namespace fs = std::filesystem;

// Feeds hand-built changes, temporary folders and a fake credential store straight into the sync
// functions, so no service takes part. The free helpers build changes by sealing envelopes under a
// test key. For the apply and merge tests a fixture holds the pass context, the sync state, the
// secret store and the captured log; its apply() lists the record files afresh and hands them with
// the changes to apply_remote_changes. Tests then check the files, the synced, revisions and retry
// maps, and the conflict folder. That state carries over between calls within one test, so a test
// that needs a fresh start clears it itself.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  // With an error code, opening a folder that does not exist gives an empty range instead of an
  // exception, so a test can ask for conflict copies before any were written.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes positions such as copies[0] repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- sync-state.json

TEST(SyncStateFile, DamagedOrMissingFilesReadAsTheDefaultState) {
  // nullopt means the file is not created at all, while an empty string creates an empty file.
  // Reading is all or nothing: in the last case cursor 3 is valid, but the retry entry lacks its
  // collection and stamp, so the cursor is given up too.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"not JSON", "{cursor: 1"},
      {"duplicated cursor", R"({"cursor": 1, "cursor": 2})"},
      {"wrong type", R"({"cursor": "7"})"},
      {"not an object", "[1]"},
      {"bad retry change", R"({"cursor": 3, "retry": {"tasks/t1": {"id": "t1"}}})"},
  };
  for (const auto& [name, text] : cases) {
    test::TempDir dir;
    if (text) test::write_file(dir / "sync-state.json", *text);
    EXPECT_EQ(load_sync_state(dir.path()), SyncState{}) << name;
  }
}

TEST(SyncStateFile, MissingKeysTakeDefaultsAndTheWrittenFormKeepsItsOrder) {
  test::TempDir dir;
  // A key the reader does not know is ignored and does not count as damage, so cursor 42 survives
  // beside it.
  test::write_file(dir / "sync-state.json", R"({"cursor": 42, "unknown": true})");
  SyncState s = load_sync_state(dir.path());
  EXPECT_EQ(s.cursor, 42);
  EXPECT_TRUE(s.synced.empty());
  EXPECT_FALSE(s.epoch);

  s.synced["tasks/t1"] = 5;
  s.revisions["tasks/t1"] = 3;
  // The last two positions are base_revision and revision: this change has no base and revision 4.
  Change c{"tasks", "t2", 9, false, "blob", "dev", std::nullopt, 4};
  s.retry["tasks/t2"] = c;
  s.issues = 2;
  ASSERT_TRUE(save_sync_state(dir.path(), s));
  std::string text = test::read_file(dir / "sync-state.json");
  // The two absent values are written differently: an empty epoch appears as null, whereas an
  // empty base_revision leaves its key out.
  EXPECT_NE(text.find("\"epoch\": null"), std::string::npos);
  EXPECT_EQ(text.find("base_revision"), std::string::npos);
  EXPECT_LT(text.find("\"cursor\""), text.find("\"synced\""));
  EXPECT_LT(text.find("\"retry\""), text.find("\"issues\""));
  EXPECT_EQ(load_sync_state(dir.path()), s);

  s.epoch = "e1";
  // Zero is a real value and must not be read back as absent. Outgoing records with no known
  // revision carry base 0, as the Outgoing test shows.
  s.retry["tasks/t2"].base_revision = 0;
  ASSERT_TRUE(save_sync_state(dir.path(), s));
  EXPECT_EQ(load_sync_state(dir.path()), s);
}

TEST(SyncStateFile, ManyRecordsKeepEveryStampInKeyOrder) {
  test::TempDir dir;
  SyncState s;
  s.cursor = 7;
  s.epoch = "e1";
  // Keys go in from the highest number down, so the ascending order checked below cannot come from
  // the order of insertion. Stamps run from 1000 for t0 to 3999 for t2999, so a value attached to
  // the wrong key would show up in the comparison.
  for (int i = 2999; i >= 0; --i) {
    std::string key = fmt::format("tasks/t{}", i);
    s.synced[key] = 1000 + i;
    s.revisions[key] = i;
  }
  s.retry["snippets/s2"] = Change{"snippets", "s2", 3, false, "b2", "dev", 1, 2};
  s.retry["hosts/h1"] = Change{"hosts", "h1", 4, true, std::nullopt, "dev", std::nullopt, 5};
  ASSERT_TRUE(save_sync_state(dir.path(), s));
  EXPECT_EQ(load_sync_state(dir.path()), s);
  std::string text = test::read_file(dir / "sync-state.json");
  EXPECT_LT(text.find("\"tasks/t0\""), text.find("\"tasks/t1\""));
  // Keys sort as text, not as numbers: t10 comes before t2 because the character 1 is less than 2.
  EXPECT_LT(text.find("\"tasks/t10\""), text.find("\"tasks/t2\""));
  // The snippets entry was inserted first, yet hosts comes first in the file, so retry is ordered
  // by key as well.
  EXPECT_LT(text.find("\"hosts/h1\""), text.find("\"snippets/s2\""));
}

TEST(SyncStateFile, SavingIntoAMissingFolderFailsAndLeavesNothing) {
  test::TempDir dir;
  // Saving does not create the folder. The caller gets a failure with a text, and the parent
  // folder must hold no partial or temporary file afterwards.
  auto r = save_sync_state(dir / "nope", SyncState{});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(ChangeRecord, RequiredKeysAndTypes) {
  EXPECT_TRUE(read_change(json::parse(R"({"collection":"tasks","id":"t","updated":1})")));
  EXPECT_FALSE(read_change(json::parse(R"({"collection":"tasks","updated":1})")));
  EXPECT_FALSE(read_change(json::parse(R"({"collection":"tasks","id":"t","updated":"1"})")));
  // This stamp is 2^64 - 1, a valid JSON integer that does not fit a signed 64-bit value. It has
  // to be refused, since a plain conversion would turn it into -1.
  EXPECT_FALSE(read_change(
      json::parse(R"({"collection":"tasks","id":"t","updated":18446744073709551615})")));
  // A null blob is allowed and reads as absent, and the unknown key x is ignored. Writing the
  // change back drops x, fills in the defaults for deleted, device and revision, and leaves
  // base_revision out.
  auto c =
      read_change(json::parse(R"({"collection":"tasks","id":"t","updated":1,"blob":null,"x":1})"));
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->blob);
  EXPECT_EQ(c->revision, 0);
  EXPECT_EQ(
      change_to_json(*c).dump(),
      R"({"collection":"tasks","id":"t","updated":1,"deleted":false,"blob":null,"device":"","revision":0})");
}

// ---- Envelopes

Key32 key_of(std::uint8_t b) {
  // One repeated byte is enough here: equal arguments give equal keys, and different arguments
  // give keys that cannot open each other's blobs.
  Key32 k;
  k.bytes.fill(b);
  return k;
}

TEST(Envelope, LiveRecordsLoseTheirSyncFieldsAndTombstonesCarryOnlyTheirStamps) {
  json snippet = {{"id", "s1"},   {"updated", 10}, {"hash", "h"}, {"group", "g"},
                  {"title", "T"}, {"text", "x"},   {"order", 3}};
  // The id and hash stay behind, and updated travels as _updated. The expected text is exact, so
  // the compact form and the sorted keys are part of what is checked.
  EXPECT_EQ(envelope_text("snippets", snippet, "devA"),
            R"({"_device":"devA","_updated":10,"group":"g","order":3,"text":"x","title":"T"})");
  // The text and deletedFrom fields must not leave the device. The tombstone test further down
  // relies on this, because a returning deletion cannot bring restore information with it.
  json tomb = {{"id", "t1"}, {"updated", 11}, {"deleted", true}, {"text", ""}, {"deletedFrom", 1}};
  EXPECT_EQ(envelope_text("tasks", tomb, "devA"),
            R"({"_deleted":true,"_device":"devA","_updated":11})");

  json secret = {{"id", "mail:m1"}, {"updated", 5}, {"kind", "mail"}, {"name", "m1"}, {"rev", "r"}};
  // bound_form joins an address and a value into one string. envelope_text recognises that form
  // and sends kind mail-bound; the plain value below keeps kind mail.
  std::string bound = config::bound_form("imaps://mail.example.com:993", "pw");
  auto env = json::parse(envelope_text("secrets", secret, "d", bound));
  EXPECT_EQ(env["kind"], "mail-bound");
  EXPECT_EQ(env["value"], bound);
  env = json::parse(envelope_text("secrets", secret, "d", std::string("plain")));
  EXPECT_EQ(env["kind"], "mail");
}

// Builds a change the way a sending device would. The stamp and the deletion flag go into both the
// clear fields and the sealed record, so the header check passes until a test alters one side.
// base_revision stays unset; tests that need it assign it afterwards.
Change sealed_change(const Key32& k, std::string coll, std::string id, std::int64_t updated,
                     const json& rec, std::string device, std::int64_t revision = 1,
                     bool deleted = false) {
  Change c;
  c.collection = std::move(coll);
  c.id = std::move(id);
  c.updated = updated;
  c.deleted = deleted;
  // Copied rather than moved, because the device name is needed again when the envelope text is
  // made.
  c.device = device;
  c.revision = revision;
  json r = rec;
  // Callers pass {} for records without content. That arrives as a JSON null, and this assignment
  // turns it into an object.
  r["updated"] = updated;
  if (deleted) r["deleted"] = true;
  c.blob = seal_envelope(k, c.collection, c.id, envelope_text(c.collection, r, device));
  return c;
}

TEST(Envelope, ABlobOpensOnlyUnderItsOwnKeyAndRecord) {
  Key32 k = key_of(1);
  Change c = sealed_change(k, "tasks", "t1", 5, {{"text", "a"}}, "devB");
  EXPECT_TRUE(open_incoming(k, c, "devA"));
  // The key and the blob stay as they were and just the label changes, so the failure shows that
  // the id is part of what the seal checks. The same follows for the collection below.
  Change other = c;
  other.id = "t2";
  EXPECT_FALSE(open_incoming(k, other, "devA"));
  other = c;
  other.collection = "snippets";
  EXPECT_FALSE(open_incoming(k, other, "devA"));
  EXPECT_FALSE(open_incoming(key_of(2), c, "devA"));

  auto content = open_envelope_content(
      k, sealed_change(k, "snippets", "s1", 1,
                       {{"group", "g"}, {"title", "t"}, {"text", "x"}, {"order", 2}}, "devB"));
  ASSERT_TRUE(content);
  // The form used for comparing content drops the position as well as the sync fields: order 2 is
  // gone. Two snippets that differ just in their place therefore count as equal.
  EXPECT_EQ(content->second, (json{{"group", "g"}, {"title", "t"}, {"text", "x"}}));
  // A deletion has an empty object as content rather than an error; an absent blob, tested below,
  // is an error.
  EXPECT_EQ(open_envelope_content(k, sealed_change(k, "tasks", "t1", 1, {}, "d", 1, true))->second,
            json::object());
  Change bare = c;
  bare.blob.reset();
  EXPECT_FALSE(open_envelope_content(k, bare));
}

TEST(Envelope, DownloadedEnvelopesMustMatchTheirClearHeader) {
  // The expected error texts below are the English ones, so the language has to be chosen before
  // any message is made.
  set_english(true);
  Key32 k = key_of(1);
  // Seals the given object as it stands, bypassing envelope_text, so the sealed part can disagree
  // with the clear header. The blob is bound to the right collection and id, which leaves the
  // header check as the step that refuses it.
  auto raw = [&](std::string coll, std::string id, std::int64_t updated, bool deleted,
                 std::string device, const json& env) {
    Change c{
        coll,   id,           updated, deleted, seal(k, json_compact(env), record_key(coll, id)),
        device, std::nullopt, 1};
    return c;
  };
  const std::string mismatch = header_mismatch_text();
  struct Case {
    const char* name;
    Change change;
    std::optional<std::string> error;  // nullopt: accepted
  };
  // A missing _updated is tolerated in a live record but not in a deletion. Fields that are
  // present have to agree with the header: a sealed stamp of 6 under a header stamp of 5 is
  // refused. For secrets, kind and name must also give the id, so mail with m2 does not fit
  // mail:m1.
  std::vector<Case> cases = {
      {"live without _updated", raw("tasks", "t", 5, false, "B", {{"text", "a"}, {"_device", "B"}}),
       std::nullopt},
      {"deletion without _updated",
       raw("tasks", "t", 5, true, "B", {{"_deleted", true}, {"_device", "B"}}), mismatch},
      {"stamp differs", raw("tasks", "t", 5, false, "B", {{"text", "a"}, {"_updated", 6}}),
       mismatch},
      {"device differs",
       raw("tasks", "t", 5, false, "B", {{"text", "a"}, {"_updated", 5}, {"_device", "C"}}),
       mismatch},
      {"deletion flag differs",
       raw("tasks", "t", 5, false, "B", {{"_deleted", true}, {"_updated", 5}}), mismatch},
      {"not an object", raw("tasks", "t", 5, false, "B", json::array()), "Not an object"},
      {"secret kind and name give another id",
       raw("secrets", "mail:m1", 5, false, "B", {{"kind", "mail"}, {"name", "m2"}, {"value", "v"}}),
       mismatch},
      {"bound kind with a plain value",
       raw("secrets", "mail:m1", 5, false, "B",
           {{"kind", "mail-bound"}, {"name", "m1"}, {"value", "v"}}),
       mismatch},
      {"secret without a value",
       raw("secrets", "ai:c", 5, false, "B", {{"kind", "ai"}, {"name", "c"}}), mismatch},
  };
  // Without a blob there is nothing to open, so this case gets its own message instead of the
  // mismatch text.
  Change no_blob{"tasks", "t", 5, false, std::nullopt, "B", std::nullopt, 1};
  cases.push_back({"no blob", no_blob, "Unsigned record — skipped"});
  for (auto& c : cases) {
    auto r = open_incoming(k, c.change, "A");
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    }
  }

  // The own-update flag comes only from this device's id, never from the sender.
  auto forged =
      open_incoming(k,
                    raw("tasks", "t", 5, false, "B",
                        {{"text", "a"}, {"_updated", 5}, {"_device", "B"}, {"_own_update", true}}),
                    "A");
  // The change itself is accepted; just the flag the sender put in is removed.
  ASSERT_TRUE(forged);
  EXPECT_FALSE(forged->contains("_own_update"));
  // Here the sender is A, the same as the receiving device in the third argument, so the flag is
  // set.
  auto own = open_incoming(
      k, raw("tasks", "t", 5, false, "A", {{"text", "a"}, {"_updated", 5}, {"_device", "A"}}), "A");
  EXPECT_EQ((*own)["_own_update"], true);
  auto secret = open_incoming(k,
                              raw("secrets", "mail:m1", 5, false, "B",
                                  {{"kind", "mail-bound"},
                                   {"name", "m1"},
                                   {"value", config::bound_form("imaps://x:993", "pw")}}),
                              "A");
  ASSERT_TRUE(secret);
  // The bound marker on the kind is taken off after opening, so the record again has the kind that
  // its id mail:m1 starts with.
  EXPECT_EQ((*secret)["kind"], "mail");
}

// ---- Applying downloaded changes

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    // Each line is kept as level, space, message, which is why a search for WARN tells whether a
    // warning was logged. The previous sink is kept for TearDown.
    old_sink = set_log_sink([this](std::string_view level, std::string_view m) {
      std::lock_guard lk(log_mu);
      log.push_back(fmt::format("{} {}", level, m));
    });
    ctx.profile_dir = dir.path();
    ctx.device_id = "devA";
    // remote_task seals with this same key, so its changes open. The tampering test uses key_of(9)
    // to get one that does not.
    ctx.vault = key_of(7);
    ctx.secrets = &secrets;
  }
  // The sink captures the fixture, so it has to be taken out before the fixture is destroyed; a
  // later log line would otherwise reach a dead object.
  void TearDown() override { set_log_sink(old_sink); }

  // Keeps the given stamps: records with a current hash are not restamped.
  void put_tasks(std::vector<records::Task> list) {
    for (auto& t : list)
      if (!t.meta.deleted) t.meta.hash = records::task_hash(t);
    records::normalize_tasks(list);
    ASSERT_TRUE(records::save_tasks_file(dir / "tasks.json", list));
  }
  std::vector<records::Task> tasks() {
    return records::load_tasks_file(dir / "tasks.json").value();
  }
  // Reads the files of each collection into a map from id to record, the form apply_remote_changes
  // compares with. Many tests write just one record file, so a missing file has to list as empty
  // rather than fail.
  LocalRecords listed() {
    LocalRecords out;
    for (const auto& row : collection_table()) {
      auto list = row.list(dir.path() / row.file).value();
      for (auto& r : list) out[std::string(row.name)][r["id"].get<std::string>()] = r;
    }
    return out;
  }
  Change remote_task(std::string id, std::string text, std::int64_t updated, std::int64_t revision,
                     std::string device = "devB") {
    records::Task t;
    t.text = std::move(text);
    // Going through the task's own JSON gives the envelope the fields of a default task, not just
    // the text. The id in that JSON is unset, which does no harm because the envelope carries
    // none.
    json full(records::task_to_json_value(t));
    return sealed_change(ctx.vault, "tasks", std::move(id), updated, full, device, revision);
  }
  std::set<std::string> apply(std::vector<Change> changes, DuplicatesMap dups = {}) {
    // The files are listed again on each call, so what is on disk at that moment is the local
    // side. A test that needs an older listing calls apply_remote_changes itself.
    return apply_remote_changes(ctx, state, listed(), changes, dups);
  }
  bool logged(std::string_view part) {
    std::lock_guard lk(log_mu);
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  test::TempDir dir;
  test::FakeCredentials creds;
  // The store takes the address of creds, which is declared first so that it is built earlier and
  // destroyed later.
  SyncSecretStore secrets{&creds};
  PassContext ctx;
  SyncState state;
  std::mutex log_mu;
  std::vector<std::string> log;
  LogSink old_sink;
};

// Leaves the hash empty; put_tasks fills it in for live records before saving.
records::Task task_with(std::string id, std::string text, std::int64_t updated) {
  records::Task t;
  t.meta.id = std::move(id);
  t.meta.updated = updated;
  t.text = std::move(text);
  return t;
}

TEST_F(ApplyTest, NewRecordsAreAppendedAndRecordedAsExchanged) {
  put_tasks({task_with("t1", "local", 100)});
  auto changed = apply({remote_task("t2", "remote", 200, 4)});
  EXPECT_EQ(changed, std::set<std::string>{"tasks"});
  auto list = tasks();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].meta.id, "t2");
  EXPECT_EQ(list[1].text, "remote");
  EXPECT_EQ(list[1].meta.updated, 200);
  // The envelope carries no hash, so it must be computed on arrival to match the stored content.
  EXPECT_EQ(list[1].meta.hash, records::task_hash(list[1]));
  // The synced stamp equals the record's own stamp, 200. That equality marks a record as
  // exchanged, so it is not sent back out.
  EXPECT_EQ(state.synced["tasks/t2"], 200);
  EXPECT_EQ(state.revisions["tasks/t2"], 4);
  EXPECT_TRUE(state.retry.empty());
}

TEST_F(ApplyTest, RevisionsAlreadySeenAreSkippedAndTheLaterOfTwoChangesWins) {
  put_tasks({task_with("t1", "local", 100)});
  state.synced["tasks/t1"] = 100;
  state.revisions["tasks/t1"] = 7;
  // Revision 7 is already held, so the change is skipped although its stamp 150 is later than the
  // stored 100. It does not go into retry either, as it is finished with.
  EXPECT_TRUE(apply({remote_task("t1", "seen", 150, 7)}).empty());
  EXPECT_EQ(tasks()[0].text, "local");
  EXPECT_TRUE(state.retry.empty());

  apply({remote_task("t1", "first", 150, 8), remote_task("t1", "second", 160, 9)});
  EXPECT_EQ(tasks()[0].text, "second");
  EXPECT_EQ(state.revisions["tasks/t1"], 9);
}

TEST_F(ApplyTest, UnnumberedChangesFromTheFutureOrOlderThanTheStoredRecordAreSkipped) {
  put_tasks({task_with("t1", "local", 1000)});
  state.synced["tasks/t1"] = 1000;
  // Two days of 86,400,000 milliseconds ahead of the clock. Revision 0 stands for an unnumbered
  // change, so the stamps have to decide here.
  std::int64_t far = now_ms() + 2 * 86'400'000LL;
  EXPECT_TRUE(apply({remote_task("t9", "future", far, 0)}).empty());
  EXPECT_TRUE(apply({remote_task("t1", "older", 900, 0)}).empty());
  // Equal stamps: the device with the greater id wins.
  EXPECT_TRUE(apply({remote_task("t1", "tie from a smaller id", 1000, 0, "dev0")}).empty());
  EXPECT_EQ(tasks()[0].text, "local");
  apply({remote_task("t1", "tie from a greater id", 1000, 0, "devZ")});
  EXPECT_EQ(tasks()[0].text, "tie from a greater id");
  EXPECT_TRUE(state.retry.empty());
  // Skipping a change this way is normal and must not warn.
  EXPECT_FALSE(logged("WARN"));
}

// A service that replays an old envelope under a new revision number, or
// with a negative one, must not roll a record back: the stored version
// stays (and goes out again), the old one lands in a conflict copy.
TEST_F(ApplyTest, ReplayedOldVersionsNeverRollARecordBack) {
  put_tasks({task_with("t1", "current", 2000)});
  state.synced["tasks/t1"] = 2000;
  state.revisions["tasks/t1"] = 5;
  // 99 lies above the held revision 5 and -3 below zero, so neither is turned away as already
  // seen. The stamp 1500 against the stored 2000 is what keeps the current text.
  for (std::int64_t rev : {99, -3}) {
    apply({remote_task("t1", "old version", 1500, rev)});
    EXPECT_EQ(tasks()[0].text, "current") << rev;
    EXPECT_EQ(tasks()[0].meta.updated, 2000) << rev;
  }
  // Marked as handled with the old stamp, so the stored version is uploaded again.
  EXPECT_EQ(state.synced["tasks/t1"], 1500);
  // One copy for the version, however often it comes back, written as the
  // record file would hold it.
  auto copies = files_in(dir / "sync-conflicts");
  ASSERT_EQ(copies.size(), 1u);
  auto copy = json::parse(test::read_file(dir / "sync-conflicts" / copies[0]));
  EXPECT_EQ(copy["text"], "old version");
  EXPECT_EQ(copy["id"], "t1");
  EXPECT_EQ(copy["updated"], 1500);
  EXPECT_EQ(copy["hash"], records::task_hash(task_with("t1", "old version", 1500)));
  EXPECT_FALSE(copy.contains("deleted"));
  EXPECT_TRUE(state.retry.empty());

  // This device's own old upload is a version it replaced itself: no copy.
  apply({remote_task("t1", "my own old version", 1200, 100, "devA")});
  EXPECT_EQ(tasks()[0].text, "current");
  EXPECT_EQ(files_in(dir / "sync-conflicts").size(), 1u);
}

// A service that lets the last writer win may store another device's edit
// made against an older revision over the version this device holds: the
// held version goes to a conflict copy before it is replaced, unless the
// incoming edit was made from it or says the same.
TEST_F(ApplyTest, AnEditMadeWithoutSeeingTheStoredVersionLeavesACopyOfIt) {
  struct Case {
    const char* name;
    // nullopt means the sender named no base. That gives no sign of a missed version, so no copy
    // is made.
    std::optional<std::int64_t> base;
    const char* text;
    std::size_t copies;
  };
  const Case cases[] = {
      {"made from an older revision", 3, "their edit", 1},
      {"made from the held revision", 5, "their edit", 0},
      {"no base revision", std::nullopt, "their edit", 0},
      {"older revision, same content", 3, "my edit", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed for each case, so the count below covers one case alone.
    fs::remove_all(dir / "sync-conflicts");
    put_tasks({task_with("t1", "my edit", 500)});
    state = SyncState{};
    // The synced stamp equals the record's stamp, so there is no pending local edit. A copy can
    // then come just from the base: 3 is behind the held revision 5, and 5 is not.
    state.synced["tasks/t1"] = 500;
    state.revisions["tasks/t1"] = 5;
    Change in = remote_task("t1", c.text, 600, 6);
    in.base_revision = c.base;
    apply({in});
    EXPECT_EQ(tasks()[0].text, c.text);
    auto copies = files_in(dir / "sync-conflicts");
    ASSERT_EQ(copies.size(), c.copies);
    if (c.copies) {
      EXPECT_EQ(json::parse(test::read_file(dir / "sync-conflicts" / copies[0]))["text"],
                "my edit");
    }
  }
}

TEST_F(ApplyTest, AConflictCopyIsNotWrittenTwiceForTheSameVersion) {
  for (int round = 0; round < 2; ++round) {
    // Each round puts back the same version, stamped 500 with 400 last exchanged, so it counts as
    // edited here. The incoming change differs per round, 600 then 601, but the version being
    // replaced does not, so the second round must not add a file.
    put_tasks({task_with("t1", "edited here", 500)});
    state = SyncState{};
    state.synced["tasks/t1"] = 400;
    apply({remote_task("t1", "edited there", 600 + round, 3 + round)});
    EXPECT_EQ(tasks()[0].text, "edited there");
  }
  EXPECT_EQ(files_in(dir / "sync-conflicts").size(), 1u);
}

// A flood of changes that never open: a bounded number waits in `retry`,
// the rest are counted, and the log gets a few lines and a summary.
TEST_F(ApplyTest, AFloodOfUnopenableChangesStaysBounded) {
  std::vector<Change> flood;
  for (std::size_t i = 0; i < kMaxWaitingRefused + 500; ++i) {
    Change c = remote_task(fmt::format("t{}", i), "x", 100, 1);
    c.blob = "AAAA";
    flood.push_back(std::move(c));
  }
  ApplyReport report;
  // Passing a report holds the warnings back until flush, so a caller can gather them over several
  // batches and log them once.
  EXPECT_TRUE(apply_remote_changes(ctx, state, listed(), flood, {}, &report).empty());
  // Of the kMaxWaitingRefused + 500 changes, the limit is kept for another try and 500 are
  // dropped. refused counts both groups, so it equals the size of the flood.
  EXPECT_EQ(state.retry.size(), kMaxWaitingRefused);
  EXPECT_EQ(report.refused, flood.size());
  EXPECT_EQ(report.dropped, 500u);
  EXPECT_FALSE(logged("WARN"));
  report.flush();
  // Taken after flush, not before: flush logs through the sink, which locks the same mutex.
  // logged() locks it too and must not be called from here on.
  std::lock_guard lk(log_mu);
  EXPECT_EQ(log.size(), ApplyReport::kListed + 1);
  EXPECT_NE(log.back().find(std::to_string(flood.size())), std::string::npos);
}

TEST_F(ApplyTest, TamperedEnvelopesWaitInRetryAndLeaveTheFileAlone) {
  put_tasks({task_with("t1", "mine", 100)});
  state.synced["tasks/t1"] = 100;
  std::string before = test::read_file(dir / "tasks.json");
  // Three ways to fail for t1: sealed under another key, sealed for t2 and then relabelled, and a
  // clear stamp of 301 over a sealed 300.
  Change wrong_key = sealed_change(key_of(9), "tasks", "t1", 300, {{"text", "evil"}}, "devB", 3);
  Change swapped = remote_task("t2", "other record", 300, 3);
  swapped.id = "t1";
  Change header = remote_task("t1", "evil", 300, 3);
  header.updated = 301;
  Change unsigned_deletion{"tasks", "t1", 400, true, std::nullopt, "devB", std::nullopt, 0};
  for (const Change& c : {wrong_key, swapped, header}) {
    EXPECT_TRUE(apply({c}).empty());
    EXPECT_EQ(test::read_file(dir / "tasks.json"), before);
    EXPECT_EQ(state.retry.count("tasks/t1"), 1u);
    // The old stamp may stay or be gone, but it must not move on to the stamp of the refused
    // change, or the record would count as exchanged.
    EXPECT_FALSE(state.synced.count("tasks/t1") && state.synced["tasks/t1"] != 100);
  }
  EXPECT_TRUE(logged("sync: tasks/t1: Could not decrypt: wrong key or corrupted data"));
  EXPECT_TRUE(logged("Record header does not match its content"));
  // A deletion without a blob disappears without a trace, and the waiting one with it.
  state.retry.clear();
  // The earlier cases logged warnings, which would make the WARN check below fail.
  log.clear();
  EXPECT_TRUE(apply({unsigned_deletion}).empty());
  EXPECT_TRUE(state.retry.empty());
  EXPECT_FALSE(logged("WARN"));
  EXPECT_EQ(test::read_file(dir / "tasks.json"), before);
}

TEST_F(ApplyTest, AWaitingChangeIsReplacedByANewerDownloadAndUnknownCollectionsAreDropped) {
  Change waiting = remote_task("t5", "never opens", 100, 1);
  // A blob that cannot be opened stands for a change refused in an earlier pass. The fresh change
  // for the same key applies, and that clears the waiting entry.
  waiting.blob = "AAAA";
  state.retry["tasks/t5"] = waiting;
  Change unknown = remote_task("x1", "?", 100, 1);
  // An unknown collection has no file to go to, so the change is dropped instead of waiting like
  // one that failed to open.
  unknown.collection = "unknown";
  apply({remote_task("t5", "fresh", 120, 2), unknown});
  EXPECT_TRUE(state.retry.empty());
  ASSERT_EQ(tasks().size(), 1u);
  EXPECT_EQ(tasks()[0].text, "fresh");
}

// Folder permissions are a POSIX rule; root ignores them, so the pass runs
// as an ordinary user.
#ifndef _WIN32
TEST_F(ApplyTest, AFailedSaveKeepsEveryAcceptedChangeOfThatCollection) {
  put_tasks({task_with("t1", "local", 100)});
  EXPECT_TRUE(test::run_unprivileged(dir.path(), [&] {
    // Mode 0500 lets the owner read the folder but not create files in it, so tasks.json still
    // loads while saving fails. The mode is put back right after the pass so the folder is
    // writable again.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    auto changed = apply({remote_task("t2", "a", 200, 1), remote_task("t3", "b", 200, 1)});
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_TRUE(changed.empty());
    // Both changes were accepted and merged in memory, but neither reached the disk. Both must
    // wait, and tasks must not be reported as changed.
    EXPECT_EQ(state.retry.size(), 2u);
    EXPECT_EQ(tasks().size(), 1u);
    EXPECT_TRUE(logged("sync: tasks: "));
  }));
}
#endif

// ---- Merge decision

TEST_F(ApplyTest, ConcurrentEditsKeepTheLocalVersionAsAConflictCopy) {
  put_tasks({task_with("t1", "edited here", 500)});
  state.synced["tasks/t1"] = 400;  // changed since the last exchange
  apply({remote_task("t1", "edited there", 600, 3)});
  EXPECT_EQ(tasks()[0].text, "edited there");
  auto copies = files_in(dir / "sync-conflicts");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].starts_with("tasks-"));
  // The file name has a fixed length: 6 characters for the prefix, 24 in the middle and 5 for the
  // ending, 35 in all.
  EXPECT_EQ(copies[0].size(), std::string("tasks-").size() + 24 + 5);
  auto copy = json::parse(test::read_file(dir / "sync-conflicts" / copies[0]));
  EXPECT_EQ(copy["text"], "edited here");
  EXPECT_EQ(copy["id"], "t1");
}

TEST_F(ApplyTest, NoConflictCopyForEqualContentOrAnUnchangedRecord) {
  put_tasks({task_with("t1", "same", 500), task_with("t2", "old", 500)});
  // t1 was edited here, 500 against 400, but says the same as the incoming change, so nothing is
  // lost. t2 differs but has not changed since its exchange at 500, so replacing it is an ordinary
  // update.
  state.synced["tasks/t1"] = 400;
  state.synced["tasks/t2"] = 500;
  apply({remote_task("t1", "same", 600, 3), remote_task("t2", "new", 600, 3)});
  EXPECT_FALSE(fs::exists(dir / "sync-conflicts"));
  EXPECT_EQ(tasks()[1].text, "new");
}

TEST_F(ApplyTest, OwnOlderUploadDoesNotReplaceANewerLocalEdit) {
  put_tasks({task_with("t1", "newer local", 900)});
  state.synced["tasks/t1"] = 800;
  apply({remote_task("t1", "my old upload", 800, 2, "devA")});
  EXPECT_EQ(tasks()[0].text, "newer local");
  // Synced stays at 800 while the record holds 900. That difference keeps the local edit due for
  // upload.
  EXPECT_EQ(state.synced["tasks/t1"], 800);
  EXPECT_FALSE(fs::exists(dir / "sync-conflicts"));
}

TEST_F(ApplyTest, DeletionsPropagateAndALocalEditAgainstOneIsKept) {
  put_tasks({task_with("t1", "untouched", 500), task_with("t2", "edited", 700)});
  state.synced["tasks/t1"] = 500;
  state.synced["tasks/t2"] = 500;
  // t2 changed since its exchange, 700 against 500, yet the deletion at 800 still wins. The edit
  // survives as a conflict copy; t1 had no edit, so there is one copy and not two.
  apply({sealed_change(ctx.vault, "tasks", "t1", 600, {}, "devB", 4, true),
         sealed_change(ctx.vault, "tasks", "t2", 800, {}, "devB", 4, true)});
  auto list = tasks();
  EXPECT_TRUE(list[0].meta.deleted);
  EXPECT_TRUE(list[1].meta.deleted);
  auto copies = files_in(dir / "sync-conflicts");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(test::read_file(dir / "sync-conflicts" / copies[0]).find("edited"), std::string::npos);
}

TEST_F(ApplyTest, OwnTombstoneComingBackKeepsItsRestoreInformation) {
  records::Task t = task_with("t1", "", 500);
  t.meta.deleted = true;
  t.meta.deletedFrom = 3;
  t.meta.deletedFromHash = "abc";
  ASSERT_TRUE(records::save_tasks_file(dir / "tasks.json", {t}));
  state.synced["tasks/t1"] = 500;
  // The envelope of a deletion holds no restore fields, so writing it over the stored tombstone
  // would lose them. The stored record stays, and just the new revision 6 is taken over.
  apply({sealed_change(ctx.vault, "tasks", "t1", 500, {}, "devA", 6, true)});
  auto list = tasks();
  EXPECT_EQ(list[0].meta.deletedFrom, 3);
  EXPECT_EQ(list[0].meta.deletedFromHash, "abc");
  EXPECT_EQ(state.revisions["tasks/t1"], 6);
}

TEST_F(ApplyTest, DuplicatesFoundByAFullDownloadAreRemovedUnlessEditedSinceListing) {
  put_tasks({task_with("t1", "dup", 500), task_with("t2", "dup too", 500)});
  // Listed before the edit below, as when a record changes on disk while a pass is running.
  // apply() would list the edited version and miss this case.
  auto local = listed();
  records::Task edited = task_with("t2", "edited meanwhile", 600);
  {
    auto list = tasks();
    list[1] = edited;
    records::normalize_tasks(list);
    ASSERT_TRUE(records::save_tasks_file(dir / "tasks.json", list));
  }
  // Both ids are named as duplicates. t1 still matches its listing and is removed, t2 no longer
  // does and stays, and r1 is appended, which leaves two records.
  auto changed = apply_remote_changes(ctx, state, local, {remote_task("r1", "dup", 500, 1)},
                                      {{"tasks", {"t1", "t2"}}});
  EXPECT_EQ(changed, std::set<std::string>{"tasks"});
  auto list = tasks();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].meta.id, "t2");
  EXPECT_EQ(list[1].meta.id, "r1");
}

TEST_F(ApplyTest, ConflictCopyThatCannotBeWrittenLeavesTheRecordAndTheChangeWaiting) {
  put_tasks({task_with("t1", "edited here", 500)});
  // A plain file under the folder's name makes creating the folder fail without relying on
  // permissions.
  test::write_file(dir / "sync-conflicts", "a file where the folder should be");
  apply({remote_task("t1", "edited there", 600, 3)});
  // With no synced stamp the record counts as edited here, so it needs a copy before it is
  // replaced. Replacing it without one would lose the edit, so the change waits in retry instead.
  EXPECT_EQ(tasks()[0].text, "edited here");
  EXPECT_EQ(state.retry.count("tasks/t1"), 1u);
  EXPECT_TRUE(logged("sync: t/t1: "));
}

TEST_F(ApplyTest, SnippetsAreRenumberedAfterAMerge) {
  std::vector<records::Snippet> list(2);
  list[0].meta.id = "s5";
  list[0].title = "a";
  list[0].order = 0;
  list[1].meta.id = "s6";
  list[1].title = "b";
  list[1].order = 1;
  records::normalize_snippets(list);
  ASSERT_TRUE(records::save_snippets_file(dir / "snippets.json", list));
  // The new snippet asks for order 0, which s5 already holds. After the merge s1 comes first, s5
  // second, and s6 moves from order 1 to 2; the deleted s2 goes behind the live ones.
  apply({sealed_change(ctx.vault, "snippets", "s1", now_ms(), {{"title", "new"}, {"order", 0}},
                       "devB", 1),
         sealed_change(ctx.vault, "snippets", "s2", now_ms(), {}, "devB", 1, true)});
  auto after = records::load_snippets_file(dir / "snippets.json").value();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].meta.id, "s1");
  EXPECT_EQ(after[1].meta.id, "s5");
  EXPECT_EQ(after[2].meta.id, "s6");
  EXPECT_EQ(after[2].order, 2);
  EXPECT_TRUE(after[3].meta.deleted);
  for (const auto& s : after)
    if (!s.meta.deleted) {
      // The hash has to fit the snippet as saved after renumbering, because a record whose hash is
      // out of date is restamped.
      EXPECT_EQ(s.meta.hash, records::snippet_hash(s));
    }
}

// ---- Secrets

Change secret_change(const Key32& k, std::string id, std::string kind, std::string name,
                     std::string value, std::int64_t updated, std::string device = "devB") {
  // Holds the index fields alone. The value goes to envelope_text as a separate argument, which
  // sealed_change has no way to pass.
  json rec = {{"id", id}, {"kind", kind}, {"name", name}, {"rev", "r1"}, {"updated", updated}};
  Change c{"secrets", id, updated, false, std::nullopt, device, std::nullopt, 1};
  c.blob = seal_envelope(k, "secrets", id, envelope_text("secrets", rec, device, value));
  return c;
}

TEST_F(ApplyTest, ABoundCredentialReachesTheCredentialStoreBeforeItsIndexEntry) {
  std::string bound = config::bound_form("imaps://mail.example.com:993", "hunter2");
  apply({secret_change(ctx.vault, "mail:m1", "mail", "m1", bound, 100)});
  // The store receives the whole bound form, address included, and not just the password.
  EXPECT_EQ(creds.get(std::string(config::kMailService), "m1"), bound);
  auto index = config::load_secrets(dir / "secrets.json").value();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].kind, "mail");
  EXPECT_EQ(index[0].meta.hash, config::secret_hash(index[0]));
  // The index lists the credential but must not contain its value.
  EXPECT_EQ(test::read_file(dir / "secrets.json").find("hunter2"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "sync-conflicts"));
  EXPECT_TRUE(secrets.unbound_arrivals().empty());
}

TEST_F(ApplyTest, AnUnboundCredentialIsNotStoredButIndexedAndReported) {
  apply({secret_change(ctx.vault, "ai:c1", "ai", "c1", "sk-plain", 100)});
  EXPECT_FALSE(creds.get(std::string(config::kAiService), "c1"));
  // The expected line is in Russian although SetUp chose English.
  EXPECT_TRUE(logged("sync: сохранённый секрет старого формата нужно ввести заново"));
  // The index entry is made even though no value was stored, and unbound_arrivals names the id, so
  // the entry can be told from one with a value.
  EXPECT_EQ(config::load_secrets(dir / "secrets.json").value().size(), 1u);
  EXPECT_EQ(secrets.unbound_arrivals(), std::set<std::string>{"ai:c1"});
}

TEST_F(ApplyTest, UnknownCredentialKindsWaitAndDeletionsRemoveTheCredential) {
  std::string bound = config::bound_form("https://x.example.com", "v");
  apply({secret_change(ctx.vault, "web:w", "web", "w", bound, 100)});
  // The kind has no credential service here. The change is kept for a later pass rather than
  // dropped, unlike one for an unknown collection.
  EXPECT_EQ(state.retry.count("secrets/web:w"), 1u);
  EXPECT_TRUE(logged("sync: k/web:w: Unknown credential service"));

  ASSERT_TRUE(creds.write(std::string(config::kVoiceService), "p", bound));
  Change del{"secrets", "voice:p", 200, true, std::nullopt, "devB", std::nullopt, 2};
  // The sealed deletion holds no kind or name, so the id voice:p is what tells which credential to
  // remove.
  del.blob = seal_envelope(ctx.vault, "secrets", "voice:p",
                           envelope_text("secrets", {{"updated", 200}, {"deleted", true}}, "devB"));
  Change del_missing = del;
  del_missing.id = "voice:q";
  del_missing.blob =
      seal_envelope(ctx.vault, "secrets", "voice:q",
                    envelope_text("secrets", {{"updated", 200}, {"deleted", true}}, "devB"));
  state.retry.clear();
  // voice:q has no stored credential. Its deletion still succeeds and leaves nothing waiting.
  apply({del, del_missing});
  EXPECT_FALSE(creds.get(std::string(config::kVoiceService), "p"));
  EXPECT_TRUE(state.retry.empty());
  // The two tombstones stay in the index. web:w is not among them, because it was not applied.
  EXPECT_EQ(config::load_secrets(dir / "secrets.json").value().size(), 2u);
}

TEST(Outgoing, SecretsWithoutAStoredValueAreLeftOutAndTheRestIsSorted) {
  test::FakeCredentials creds;
  SyncSecretStore store(&creds);
  std::string bound = config::bound_form("https://api.example.com", "k");
  // Just c1 gets a value. c2 has an index entry but nothing to send, so it is left out below.
  ASSERT_TRUE(creds.write(std::string(config::kAiService), "c1", bound));
  LocalRecords local;
  local["secrets"]["ai:c1"] = {
      {"id", "ai:c1"}, {"updated", 5}, {"kind", "ai"}, {"name", "c1"}, {"rev", "r"}};
  local["secrets"]["ai:c2"] = {
      {"id", "ai:c2"}, {"updated", 5}, {"kind", "ai"}, {"name", "c2"}, {"rev", "r"}};
  local["tasks"]["t2"] = {{"id", "t2"}, {"updated", 7}, {"text", "b"}};
  local["tasks"]["t1"] = {{"id", "t1"}, {"updated", 7}, {"text", "a"}};
  local["hosts"]["h1"] = {{"id", "h1"}, {"updated", 3}, {"name", "n"}};
  SyncState state;
  // Equal to the record's stamp 3, so h1 counts as exchanged. Of five local records, c1, t1 and t2
  // remain to go out.
  state.synced["hosts/h1"] = 3;
  state.epoch = "e";
  state.revisions["tasks/t1"] = 4;
  Key32 k = key_of(3);
  auto out = build_outgoing(local, state, k, "devA", store);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, "ai:c1");
  EXPECT_EQ(out[1].id, "t1");
  EXPECT_EQ(out[1].base_revision, 4);
  // t2 has no known revision and goes out with base 0, while t1 names revision 4, the one its edit
  // was made from.
  EXPECT_EQ(out[2].base_revision, 0);
  // A blob opens under its collection and id joined by a slash, the same form as the keys of the
  // synced map.
  auto env = json::parse(open_sealed(k, *out[0].blob, "secrets/ai:c1").value());
  EXPECT_EQ(env["kind"], "ai-bound");
  EXPECT_EQ(env["value"], bound);
}

TEST(Duplicates, LocalRecordsNotYetExchangedMatchDownloadedContentIgnoringOrder) {
  Key32 k = key_of(4);
  std::vector<Change> down = {
      sealed_change(k, "snippets", "s-remote", 5,
                    {{"group", "g"}, {"title", "t"}, {"text", "x"}, {"order", 9}}, "B")};
  LocalRecords local;
  // Matches the download in group, title and text. Its order 0 against 9 and its extra hash do not
  // count, so it is a duplicate.
  local["snippets"]["s-local"] = {{"id", "s-local"}, {"updated", 1}, {"group", "g"}, {"title", "t"},
                                  {"text", "x"},     {"order", 0},   {"hash", "h"}};
  local["snippets"]["s-synced"] = {
      {"id", "s-synced"}, {"updated", 1}, {"group", "g"}, {"title", "t"}, {"text", "x"}};
  local["snippets"]["s-other"] = {
      {"id", "s-other"}, {"updated", 1}, {"group", "g"}, {"title", "t"}, {"text", "y"}};
  SyncState state;
  // s-synced has the same content but has already been exchanged, so it is a record in its own
  // right and not a duplicate. s-other differs in its text.
  state.synced["snippets/s-synced"] = 1;
  auto dups = detect_duplicates(k, down, local, state);
  EXPECT_EQ(dups, (DuplicatesMap{{"snippets", {"s-local"}}}));
}

}  // namespace
}  // namespace vantle::sync
