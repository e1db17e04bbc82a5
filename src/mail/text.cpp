#include "mail/text.h"

#include <algorithm>

#include "mail/charset.h"

namespace vantle::mail {

std::string trim_text(std::string_view text) {
  return trim_unicode(text);
}

bool is_blank_text(std::string_view text) {
  for (char32_t c : utf8_to_u32(text))
    if (!is_unicode_space(c)) return false;
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string charset_to_utf8(std::string_view bytes, std::string_view charset) {
  // A byte order mark wins over the label, as browsers read it.
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_sanitize(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return *decode_labelled(bytes.substr(2), "utf-16be");
  if (bytes.starts_with("\xFF\xFE")) return *decode_labelled(bytes.substr(2), "utf-16le");
  if (auto text = decode_labelled(bytes, charset)) return std::move(*text);
  return utf8_sanitize(bytes);
}

}  // namespace vantle::mail
