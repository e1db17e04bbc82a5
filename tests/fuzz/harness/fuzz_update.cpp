// The update feed: the release manifest, the minisign key and signature texts
// and their Base64, version texts and their order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/feed.h"
#include "update/minisign.h"
#include "update/version.h"
#include "util/json.h"
#include "util/utf8.h"

namespace {

using namespace vantle::update;

// Checks what ordering versions depends on: a version equals itself, and swapping the two sides
// turns less into greater and leaves equal as equal. Text that is no version ends the check early.
void semver_order(std::string_view a_text, std::string_view b_text) {
  auto a = parse_semver(a_text);
  if (!a) return;
  if (compare(*a, *a) != std::strong_ordering::equal) __builtin_trap();
  auto b = parse_semver(b_text);
  if (!b) return;
  auto ab = compare(*a, *b);
  auto ba = compare(*b, *a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  UpdaterSettings s;
  s.running_version = "1.4.2";
  s.target = "linux-x86_64";
  if (auto doc = vantle::parse_json_strict(text)) {
    // The manifest can be refused, or read with nothing to offer; both are ruled out before its
    // fields are used.
    if (auto r = read_manifest(*doc, s); r && *r) {
      if (auto sig = base64_decode(vantle::trim_unicode((*r)->signature)))
        (void)parse_signature(*sig);
      (void)feed_address((*r)->url);
    }
  }

  (void)feed_address(text);
  if (auto bytes = base64_decode(text)) {
    if (auto again = base64_decode(base64_encode(*bytes)); !again || *again != *bytes)
      __builtin_trap();
  }
  MinisignKey key;
  if (auto k = parse_public_key(text)) key = *k;
  // The key takes over the signature's id, so differing ids cannot be the reason for a refusal and
  // the signature itself has to fail.
  if (auto sig = parse_signature(text)) {
    // Nothing forged verifies, whatever key it names.
    key.key_id = sig->key_id;
    if (verify(key, *sig, "installer")) __builtin_trap();
  }

  if (auto v = parse_version(text)) {
    auto again = parse_version(v->text());
    if (!again || *again != *v) __builtin_trap();
  }
  (void)installer_version_text(text);
  // A line break separates two versions to compare, as in "1.4.2\n1.5.0"; a single line is
  // compared with 1.4.2.
  auto nl = text.find('\n');
  if (nl == std::string_view::npos)
    semver_order(text, "1.4.2");
  else
    semver_order(text.substr(0, nl), text.substr(nl + 1));
  // The two UTF-8 checks must agree on every input.
  if (is_utf8(text) != vantle::valid_utf8(text)) __builtin_trap();
  return 0;
}
