/*
 * Checks the snippet list as its callers see it: listing, whole-list saving and the defaults of a
 * first start. Listing hides tombstones and numbers the live snippets by position, writing the
 * file back when that changes something. Saving matches the given list against the stored records
 * and turns the missing ones into tombstones. The tests compare what a call returns with the raw
 * records in the file, tombstones included.
 */
#include "records/snippets.h"

#include <gtest/gtest.h>

#include "records/records.h"
#include "records_test_util.h"
#include "support/temp_dir.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::records;
using vantle::test::read_file;
using vantle::test::write_file;

namespace {
// Loads the raw records under the store lock. This is not a plain read: loading fills in missing
// ids, hashes and clocks and rewrites the file, so the result is a baseline for later comparisons.
// The file must parse, as the result is dereferenced unchecked.
std::vector<Snippet> file_records(const std::filesystem::path& p) {
  std::lock_guard lk(record_store_lock());
  return *load_snippets_file(p);
}
}  // namespace

TEST(Snippets, ListingRenumbersOrderAndStampsOnlyWhenOrdersExisted) {
  test::TempDir dir;
  auto file = dir / "snippets.json";
  // Orders 0, 2, 2 become 0, 1, 2 with fresh clocks.
  write_file(file, R"([{"id":"a","order":0,"updated":5},{"id":"b","order":2,"updated":5},
                      {"id":"t","deleted":true,"order":7},{"id":"c","order":2,"updated":5}])");
  { auto first = file_records(file); }  // normalise once so only the renumbering is left
  auto stamped = file_records(file);
  auto r = load_snippets(file);
  ASSERT_TRUE(r);
  // Four records are stored, but the tombstone is not listed.
  ASSERT_EQ(r->size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((*r)[i].order, i);
    EXPECT_EQ((*r)[i].meta.hash, snippet_hash((*r)[i]));
    // In the file the tombstone sits at index 2, so the third live snippet is compared with stored
    // record 3. The first one keeps order 0 and still gets a newer clock.
    EXPECT_GT((*r)[i].meta.updated, stamped[i == 2 ? 3 : i].meta.updated);
  }
  EXPECT_EQ(file_records(file)[2].order, 7);  // tombstones keep theirs

  // No order anywhere: numbered with new hashes, clocks unchanged.
  write_file(file, R"([{"id":"a","updated":5,"title":"x"},{"id":"b","updated":6}])");
  {
    // The lock is released at the end of this block, before the calls below that take it again.
    std::lock_guard lk(record_store_lock());
    ASSERT_TRUE(load_snippets_file(file));
  }
  auto before = file_records(file);
  r = load_snippets(file);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].order, 0);
  EXPECT_EQ((*r)[1].order, 1);
  // Giving a first number to a list that had none is not a user's edit, so the clocks must not
  // move, though the hashes do, since order is part of the hashed content.
  EXPECT_EQ((*r)[0].meta.updated, before[0].meta.updated);
  EXPECT_EQ((*r)[1].meta.updated, before[1].meta.updated);
  EXPECT_EQ(file_records(file)[0].meta.hash, snippet_hash((*r)[0]));

  // Already numbered: no write at all.
  int hooks = test::save_hook_calls();
  std::string text = read_file(file);
  ASSERT_TRUE(load_snippets(file));
  EXPECT_EQ(read_file(file), text);
  EXPECT_EQ(test::save_hook_calls(), hooks);
}

TEST(Snippets, WholeListSaveMatchesIdentityAndTombstonesTheRest) {
  test::TempDir dir;
  auto file = dir / "snippets.json";
  write_file(file, R"([{"id":"a","group":"g","title":"A","text":"1","order":0},
                      {"id":"b","group":"g","title":"B","text":"2","order":1}])");
  auto stored = file_records(file);
  // Same content without id keeps the stored id and clock; b is dropped.
  Snippet same;
  same.group = "g";
  same.title = "A";
  same.text = "1";
  same.order = 0;
  auto r = save_snippets(file, {same});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().meta.id, "a");
  EXPECT_EQ(r->front().meta.updated, stored[0].meta.updated);
  auto l = file_records(file);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(l[1].meta.deleted);
  EXPECT_EQ(l[1].meta.id, "b");
  EXPECT_FALSE(l[1].meta.deletedFrom);
  // The dropped record gets a newer clock so that its deletion counts as later than its last
  // content. deletedFrom stays unset on this path.
  EXPECT_GT(l[1].meta.updated, stored[1].meta.updated);

  // Naming the tombstone's id brings it back.
  Snippet back;
  back.meta.id = "b";
  back.title = "B again";
  // The first snippet still has no id and is matched to "a" by content again; the second is
  // matched by id, although its content is new and its record was deleted.
  r = save_snippets(file, {same, back});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].meta.id, "b");
  EXPECT_EQ((*r)[1].title, "B again");
  EXPECT_EQ((*r)[1].order, 1);
}

TEST(DefaultSnippets, WrittenOnlyOnAFirstLocalStart) {
  test::TempDir dir;
  host::Paths paths;
  // Equal data and profile folders stand for local use; the last case below separates them.
  paths.data_dir = paths.profile_dir = dir.path();
  paths.snippets_file = dir / "snippets.json";
  int hooks = test::save_hook_calls();

  set_english(true);
  ASSERT_TRUE(create_default_snippets(paths));
  // Creating the defaults does not call the save hook, unlike an ordinary save.
  EXPECT_EQ(test::save_hook_calls(), hooks);
  auto l = file_records(paths.snippets_file);  // first load gives ids, hashes and clocks
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[0].title, "Status");
  EXPECT_EQ(l[2].text, "git commit -m \"feat({{project}}): \"");
  EXPECT_EQ(l[8].title, "Today\u2019s date");
  EXPECT_EQ(l[8].order, 8);
  // The defaults are written without ids or clocks; the load above supplied them, with the snippet
  // prefix "s".
  EXPECT_EQ(l[8].meta.id[0], 's');
  EXPECT_GT(l[8].meta.updated, 0);

  // Present files are never replaced: empty array, broken text.
  for (std::string text : {"[]", "{broken"}) {
    write_file(paths.snippets_file, text);
    // Success here means nothing had to be done. The file's presence decides, not its content, so
    // text that cannot be parsed is left for the user as well.
    ASSERT_TRUE(create_default_snippets(paths));
    EXPECT_EQ(read_file(paths.snippets_file), text);
  }

  // Russian titles.
  std::filesystem::remove(paths.snippets_file);
  set_english(false);
  ASSERT_TRUE(create_default_snippets(paths));
  auto ru = file_records(paths.snippets_file);
  EXPECT_EQ(ru[0].title, "Статус");
  EXPECT_EQ(ru[5].title, "Tauri dev");

  // A sync profile is active: nothing written.
  std::filesystem::create_directories(dir / "accounts" / "p");
  host::Paths synced = paths;
  // The profile folder now differs from the data folder, so the call succeeds without creating a
  // file.
  synced.profile_dir = dir / "accounts" / "p";
  synced.snippets_file = synced.profile_dir / "snippets.json";
  ASSERT_TRUE(create_default_snippets(synced));
  EXPECT_FALSE(std::filesystem::exists(synced.snippets_file));
}
