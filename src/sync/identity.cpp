#include "sync/identity.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <vector>

#include "sync/crypto.h"

namespace vantle::sync {

namespace {

// UTF-8 to UTF-16 with U+FFFD for invalid sequences.
std::u16string to_utf16(std::string_view s) {
  if (s.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  std::u16string out(static_cast<std::size_t>(len), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), len, &len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return {};
  return out;
}

std::string to_utf8(const std::u16string& s) {
  if (s.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), &err);
  std::string out(static_cast<std::size_t>(len), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len, &len, s.data(), static_cast<int32_t>(s.size()), &err);
  if (U_FAILURE(err)) return {};
  return out;
}

bool valid_utf8(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < n) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = n;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string lower_unicode(std::string_view text) {
  std::u16string in = to_utf16(text);
  if (in.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = u_strToLower(nullptr, 0, in.data(), static_cast<int32_t>(in.size()), "", &err);
  std::u16string out(static_cast<std::size_t>(len), u'\0');
  err = U_ZERO_ERROR;
  u_strToLower(out.data(), len, in.data(), static_cast<int32_t>(in.size()), "", &err);
  if (U_FAILURE(err)) return to_utf8(in);
  return to_utf8(out);
}

std::string normalize_server_address(std::string_view server) {
  std::string s = trim_unicode(server);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string account_folder_id(std::string_view server, std::string_view email) {
  std::string joined = normalize_server_address(server);
  joined.push_back('\0');
  joined += lower_unicode(trim_unicode(email));
  return sha256_hex(joined);
}

std::string device_name_from(std::optional<std::string_view> computername) {
  if (computername && valid_utf8(*computername)) return std::string(*computername);
  return "Windows";
}

DeviceIdentity device_identity(std::string_view data_dir_device_id, std::string_view state_device_id) {
  DeviceIdentity d;
  d.id = std::string(data_dir_device_id.empty() ? state_device_id : data_dir_device_id);
  const char* env = std::getenv("COMPUTERNAME");
  d.name = device_name_from(env ? std::optional<std::string_view>(env) : std::nullopt);
  return d;
}

}  // namespace vantle::sync
