#include "mail/text.h"

#include <glib.h>
#include <gmime/gmime.h>

#include <algorithm>

namespace vantle::mail {

std::string trim_text(std::string_view text) { return trim_unicode(text); }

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
  std::string cs = ascii_lower(charset);
  if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii") return utf8_sanitize(bytes);
  const char* name = g_mime_charset_iconv_name(cs.c_str());
  if (!name) return utf8_sanitize(bytes);
  gsize written = 0;
  GError* err = nullptr;
  gchar* out = g_convert_with_fallback(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", name, "\xEF\xBF\xBD",
                                       nullptr, &written, &err);
  if (!out) {
    if (err) g_error_free(err);
    return utf8_sanitize(bytes);
  }
  std::string result = utf8_sanitize(std::string_view(out, written));
  g_free(out);
  if (err) g_error_free(err);
  return result;
}

}  // namespace vantle::mail
