// What the sync service sends (its answers, the change stream and the sealed
// record envelopes inside it) and the session and revocation texts kept in
// the credential store. The envelopes are sealed here with a known vault key,
// so the checks after the opening see any plaintext.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/secrets.h"
#include "config/shared.h"
#include "records/hosts.h"
#include "records/mail_accounts.h"
#include "records/snippets.h"
#include "records/store.h"
#include "records/tasks.h"
#include "sync/client.h"
#include "sync/crypto.h"
#include "sync/engine.h"
#include "sync/envelope.h"
#include "sync/session.h"
#include "sync/sync_state.h"
#include "sync/web_address.h"
#include "util/json.h"

namespace {

using namespace vantle;
using namespace vantle::sync;

// An opened record as the merge stores it.
template <typename T>
void store(const records::RecordCodec<T>& codec, const json& obj) {
  // A refused object is a normal result for arbitrary plaintext, so it ends quietly; only an
  // accepted record goes on to be hashed and written.
  auto rec = codec.read(obj);
  if (!rec) return;
  (void)records::record_hash(codec, *rec);
  (void)records::record_to_json(codec, *rec).dump();
}

// Sealing and opening use the same key and the same collection and id, so arbitrary plaintext gets
// past the decryption and reaches the record codecs. Bit 0x40 of pick also marks the change as
// deleted.
void envelope(std::uint8_t pick, std::string_view plaintext) {
  Key32 vault;
  for (std::size_t i = 0; i < vault.size(); ++i) vault.bytes[i] = static_cast<std::uint8_t>(i * 7);
  const auto& table = collection_table();
  // The remainder stays inside the table. The switch below relies on the table's order, so a
  // reordered table would hand records to the wrong codec.
  std::size_t which = pick % table.size();
  Change c;
  c.collection = std::string(table[which].name);
  c.id = std::string(table[which].code) + "1";
  c.updated = 1700000000000;
  c.deleted = (pick & 0x40) != 0;
  c.device = "d2";
  // The nonce is fixed, so the same input gives the same blob and a failure can be replayed.
  c.blob = detail::seal_with_nonce(vault, std::array<std::uint8_t, 24>{}, plaintext,
                                   record_key(c.collection, c.id));
  (void)open_envelope_content(vault, c);
  auto obj = open_incoming(vault, c, "d1");
  if (!obj) return;
  // The codecs below read members, so whatever opens has to be an object.
  if (!obj->is_object()) __builtin_trap();
  switch (which) {
    case 0:
      store(records::kSnippetCodec, *obj);
      break;
    case 1:
      store(records::kTaskCodec, *obj);
      break;
    case 2:
      store(records::kHostCodec, *obj);
      break;
    case 3:
      store(records::kAccountCodec, *obj);
      break;
    case 4:
      store(config::kSecretCodec, *obj);
      break;
    default:
      store(config::kSharedCodec, *obj);
      break;
  }
}

// Every reader gets the same value, whichever answer it resembles. Refusals are fine; a crash, or
// a change altered by being written and read back, is not.
void answers(const json& v) {
  (void)read_prelogin_resp(v);
  (void)read_session(v);
  (void)read_recover_key_resp(v);
  (void)read_server_info(v);
  (void)read_account_info(v);
  (void)read_device_info(v);
  (void)read_device_list(v);
  if (auto r = read_sync_resp(v)) {
    for (const auto& c : r->changes) {
      auto again = read_change(json(change_to_json(c)));
      if (!again || *again != c) __builtin_trap();
    }
  }
  if (auto c = read_change(v)) (void)change_to_json(*c).dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t pick = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The top bit splits the inputs: first bytes from 0x80 up go to the envelopes, the rest to the
  // plain texts below.
  if (pick & 0x80) {
    envelope(pick, text);
    return 0;
  }
  if (auto v = parse_json(text)) answers(*v);
  if (auto e = read_error_response(text)) (void)error_code_message(e->code);
  HttpOutcome o;
  o.answered = true;
  // Here pick is at most 127, so the status runs from 200 to 835 in steps of 5: 40 gives 400 and
  // 60 gives 500.
  o.status = static_cast<std::uint16_t>(200 + pick * 5);
  o.body = std::string(text);
  (void)read_null_response(o);
  (void)outcome_error(o);
  // The parsed values are compared and not the texts, since the input may be spelled differently
  // from what session_text writes.
  if (auto s = parse_session_text(text)) {
    auto again = parse_session_text(session_text(*s));
    if (!again || *again != *s) __builtin_trap();
  }
  if (auto list = parse_revocations_text(text)) {
    auto again = parse_revocations_text(revocations_text(*list));
    if (!again || *again != *list) __builtin_trap();
  }
  if (auto w = web_address(text)) {
    auto again = web_address(*w);
    if (!again || *again != *w) __builtin_trap();
  }
  return 0;
}
