#pragma once
// Mailbox accounts (mail.json, "m" ids). The passwords live in the credential store.
#include <filesystem>
#include <string>
#include <vector>

#include "records/record.h"
#include "records/store.h"

namespace vantle::records {

struct Account {
  RecordMeta meta;
  std::string label;
  std::string email;
  std::string host;
  std::uint16_t port = 0;  // 0 stands for 993
  std::string username;
  std::string webUrl;
  std::string color;
};

FieldResult<Account> read_account(const json& v);
extern const RecordCodec<Account> kAccountCodec;

Result<std::vector<Account>> load_accounts_file(const std::filesystem::path& path);
Result<std::vector<Account>> load_accounts_file_locked(const std::filesystem::path& path);
bool normalize_accounts(std::vector<Account>& list);
Status save_accounts_file(const std::filesystem::path& path, const std::vector<Account>& list);
std::string account_hash(const Account& a);
ordered_json account_to_json_value(const Account& a);

// The live accounts of <folder>/mail.json in file order; any load error gives an empty list.
std::vector<Account> load_mail_accounts(const std::filesystem::path& folder);

}  // namespace vantle::records
