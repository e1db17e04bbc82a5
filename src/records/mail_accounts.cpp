/*
 * Loads, checks and saves mailbox accounts through the shared record functions. Each wrapper
 * passes kAccountCodec, which joins the reader and the emitter, so the file, the hash and the JSON
 * value rest on the same fields. load_mail_accounts sits on top for callers that only want the
 * usable accounts.
 */
#include "records/mail_accounts.h"

namespace vantle::records {

FieldResult<Account> read_account(const json& v) {
  if (auto o = expect_object(v, "Account"); !o) return std::unexpected(o.error());
  Account a;
  FieldReader f(v);
  // Reading stops at the first bad field. The port is a plain u16 here, not an optional one as for
  // hosts.
  if (!(f.text("label", a.label) && f.text("email", a.email) && f.text("host", a.host) &&
        f.u16("port", a.port) && f.text("username", a.username) && f.text("webUrl", a.webUrl) &&
        f.text("color", a.color)))
    return f.error();
  auto m = read_record_meta(v);
  if (!m) return std::unexpected(m.error());
  a.meta = std::move(*m);
  return a;
}

namespace {
// The keys have to stay in step with read_account, since a file written here is read back through
// it.
void emit_account_own(const Account& a, FieldSink& o) {
  o.text("label", a.label);
  o.text("email", a.email);
  o.text("host", a.host);
  o.unsigned_integer("port", a.port);
  o.text("username", a.username);
  o.text("webUrl", a.webUrl);
  o.text("color", a.color);
}
}  // namespace

const RecordCodec<Account> kAccountCodec{"m", read_account, nullptr, emit_account_own};

Result<std::vector<Account>> load_accounts_file(const std::filesystem::path& path) {
  return load_record_file(kAccountCodec, path);
}
Result<std::vector<Account>> load_accounts_file_locked(const std::filesystem::path& path) {
  return load_record_file_locked(kAccountCodec, path);
}
bool normalize_accounts(std::vector<Account>& list) {
  return normalize_records(kAccountCodec, list);
}
Status save_accounts_file(const std::filesystem::path& path, const std::vector<Account>& list) {
  return save_record_file(kAccountCodec, path, list);
}
std::string account_hash(const Account& a) {
  return record_hash(kAccountCodec, a);
}
ordered_json account_to_json_value(const Account& a) {
  return record_to_json(kAccountCodec, a);
}

std::vector<Account> load_mail_accounts(const std::filesystem::path& folder) {
  // Errors are swallowed, so a caller cannot tell a damaged file from one without accounts. Use
  // load_accounts_file_locked where that difference matters.
  auto r = load_accounts_file_locked(folder / "mail.json");
  if (!r) return {};
  return live_only(std::move(*r));
}

}  // namespace vantle::records
