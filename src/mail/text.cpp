#include "mail/text.h"

#include <algorithm>

#include "mail/charset.h"

namespace vantle::mail {

std::string trim_text(std::string_view text) {
  return trim_unicode(text);
}

bool is_blank_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!is_unicode_space(next_code_point(text, i))) return false;
  return true;
}

namespace {

// Labels read as UTF-8: "utf-8" and its aliases, and unknown or absent ones.
bool is_utf8_label(std::string_view charset) {
  auto encoding = encoding_for_label(charset);
  return !encoding || *encoding == "UTF-8";
}

}  // namespace

std::string charset_to_utf8(std::string&& bytes, std::string_view charset) {
  // Most bodies are UTF-8 or ASCII already: kept as they are, not copied.
  if (!bytes.starts_with("\xEF\xBB\xBF") && !bytes.starts_with("\xFE\xFF") &&
      !bytes.starts_with("\xFF\xFE") && is_utf8_label(charset) && valid_utf8(bytes))
    return std::move(bytes);
  return charset_to_utf8(std::string_view(bytes), charset);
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
