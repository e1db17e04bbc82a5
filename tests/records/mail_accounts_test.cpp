/*
 * Checks reading the mail accounts of a profile: which entries are returned, what is filled in and
 * written back, and when the file is left untouched. It also fixes the exact text that the account
 * hash is computed from.
 */
#include "records/mail_accounts.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace vantle;
using namespace vantle::records;
using vantle::test::read_file;
using vantle::test::write_file;

TEST(MailAccounts, LiveAccountsOnlyAndBrokenFilesLeftAlone) {
  test::TempDir dir;
  auto file = dir / "mail.json";
  EXPECT_TRUE(load_mail_accounts(dir.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(file));

  write_file(
      file,
      R"([{"id":"d","deleted":true,"updated":1},{"label":"Work","email":"a@b.c","host":"imap.b.c"},
                      {"id":"m1","email":"x@y","port":143},{"id":"m1","email":"z@y"}])");
  auto l = load_mail_accounts(dir.path());
  // Four entries are stored and the deleted one is dropped. The second "m1" stays as an account
  // but gets a new id.
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].port, 0);
  EXPECT_EQ(l[0].meta.id[0], 'm');
  EXPECT_EQ(l[1].port, 143);
  EXPECT_NE(l[2].meta.id, "m1");
  EXPECT_EQ(l[0].meta.hash, account_hash(l[0]));
  EXPECT_NE(read_file(file).find(l[0].meta.id), std::string::npos);  // rewritten at that load

  // A missing port reads as 0, but a null one is refused, and one bad port empties the whole
  // result.
  for (const char* port : {"null", "65536", "-1", "1.5", "\"993\""}) {
    std::string text = std::string(R"([{"id":"m1","port":)") + port + "}]";
    write_file(file, text);
    EXPECT_TRUE(load_mail_accounts(dir.path()).empty()) << port;
    EXPECT_EQ(read_file(file), text);
  }
}

TEST(MailAccounts, HashOverTheSevenOwnKeys) {
  // The id and clock are not part of the hashed text, and the keys are in alphabetical order.
  Account a;
  a.label = "L";
  a.port = 993;
  EXPECT_EQ(
      canonical_json(own_fields_json(kAccountCodec, a)),
      R"({"color":"","email":"","host":"","label":"L","port":993,"username":"","webUrl":""})");
  EXPECT_EQ(
      account_hash(a),
      fnv1a64_hex(
          R"({"color":"","email":"","host":"","label":"L","port":993,"username":"","webUrl":""})"));
}
