// Record files (the six synced collections): whatever parses is normalised,
// written and read back to the same records. ~/.ssh/config as the hosts
// import reads it.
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

namespace {

template <typename T>
void round_trip(const vantle::records::RecordCodec<T>& codec, std::string_view text) {
  auto list = vantle::records::parse_record_file(codec, "fuzz.json", text);
  if (!list) return;
  vantle::records::normalize_records(codec, *list);
  std::string written = vantle::records::format_record_file(codec, *list);
  auto back = vantle::records::parse_record_file(codec, "fuzz.json", written);
  if (!back || back->size() != list->size()) __builtin_trap();
  if (vantle::records::format_record_file(codec, *back) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the record kind.
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      round_trip(vantle::records::kTaskCodec, text);
      break;
    case 1:
      round_trip(vantle::records::kSnippetCodec, text);
      break;
    case 2:
      round_trip(vantle::records::kHostCodec, text);
      break;
    case 3:
      round_trip(vantle::records::kAccountCodec, text);
      break;
    case 4:
      round_trip(vantle::config::kSecretCodec, text);
      break;
    case 5:
      round_trip(vantle::config::kSharedCodec, text);
      break;
    default:
      (void)vantle::records::parse_ssh_config(text);
      break;
  }
  return 0;
}
