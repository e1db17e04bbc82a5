// Windows without ICU: the same rules from the system's national-language
// functions (kernel32). Their tables follow the system's Unicode version, so
// rare letters may differ from ICU's; the ICU build stays the reference.
// Builds that glob every source get nothing from this file elsewhere.
#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "records/unicode.h"

namespace vantle::records {

namespace {

std::wstring to_wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string to_utf8(const wchar_t* w, int len) {
  if (len <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

void fold_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The bidi rule for labels of a name that holds right-to-left text (RFC 5893),
// from the system's bidi classes. They have no class for non-spacing marks
// (those come as "not applicable"): such a mark is let through anywhere but
// first, where the rule wants a letter.
bool bidi_rule_holds(const std::wstring& name) {
  std::vector<WORD> cls(name.size());
  if (name.empty() ||
      !GetStringTypeW(CT_CTYPE2, name.data(), static_cast<int>(name.size()), cls.data()))
    return false;
  bool bidi_name = false;
  for (WORD c : cls) bidi_name = bidi_name || c == C2_RIGHTTOLEFT || c == C2_ARABICNUMBER;
  if (!bidi_name) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(L'.', start);
    if (end == std::wstring::npos) end = name.size();
    if (end > start) {
      const WORD first = cls[start];
      if (first != C2_LEFTTORIGHT && first != C2_RIGHTTOLEFT) return false;
      const bool rtl = first == C2_RIGHTTOLEFT;
      bool en = false, an = false;
      WORD last = first;
      for (std::size_t i = start; i < end; ++i) {
        const WORD c = cls[i];
        en = en || c == C2_EUROPENUMBER;
        an = an || c == C2_ARABICNUMBER;
        const bool neutral = c == C2_EUROPENUMBER || c == C2_EUROPESEPARATOR ||
                             c == C2_EUROPETERMINATOR || c == C2_COMMONSEPARATOR ||
                             c == C2_OTHERNEUTRAL || c == C2_NOTAPPLICABLE;
        if (rtl ? !(neutral || c == C2_RIGHTTOLEFT || c == C2_ARABICNUMBER)
                : !(neutral || c == C2_LEFTTORIGHT))
          return false;
        if (c != C2_NOTAPPLICABLE) last = c;
      }
      if (rtl && (!(last == C2_RIGHTTOLEFT || last == C2_EUROPENUMBER || last == C2_ARABICNUMBER) ||
                  (en && an)))
        return false;
      if (!rtl && !(last == C2_LEFTTORIGHT || last == C2_EUROPENUMBER)) return false;
    }
    start = end + 1;
  }
  return true;
}

// Each label in the xn-- form (of a case-folded name) decodes to a valid
// label that encodes back to it, as UTS #46 checks such labels.
bool ace_labels_hold(const std::string& name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    std::string_view label(name.data() + start, end - start);
    if (label.starts_with("xn--")) {
      std::wstring ace = to_wide(label);
      wchar_t decoded[256], back[256];
      int n = IdnToUnicode(0, ace.data(), static_cast<int>(ace.size()), decoded, 256);
      if (n <= 0) return false;
      int m = IdnToAscii(0, decoded, n, back, 256);
      if (m <= 0 || std::wstring(back, static_cast<std::size_t>(m)) != ace) return false;
    }
    start = end + 1;
  }
  return true;
}

// Whether the character types of `c` carry any of `mask`.
bool char_type_has(char32_t c, WORD mask) {
  std::wstring w = to_wide(u32_to_utf8(std::u32string_view(&c, 1)));
  if (w.empty()) return false;
  WORD types[2] = {};
  if (!GetStringTypeW(CT_CTYPE1, w.data(), static_cast<int>(w.size()), types)) return false;
  // A pair of surrogates is typed per unit: a letter beyond the BMP shows on either.
  for (std::size_t i = 0; i < w.size(); ++i)
    if (types[i] & mask) return true;
  return false;
}

}  // namespace

bool is_alphanumeric(char32_t c) {
  return char_type_has(c, C1_ALPHA | C1_DIGIT);
}

bool is_alphabetic(char32_t c) {
  return char_type_has(c, C1_ALPHA);
}

std::string lower_full(std::string_view s) {
  std::wstring w = to_wide(s);
  if (w.empty()) return std::string(s);
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(),
                        static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr, 0);
  if (n <= 0) return std::string(s);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()),
                    out.data(), n, nullptr, nullptr, 0);
  return to_utf8(out.data(), n);
}

std::optional<std::string> host_to_ascii(std::string_view host) {
  // ASCII names only fold case (UTS #46 maps nothing else in them); IdnToAscii
  // would refuse the empty labels and hyphens a URL parser lets through.
  bool ascii = true;
  for (unsigned char c : host) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out(host);
    fold_ascii(out);
    if (!ace_labels_hold(out)) return std::nullopt;
    return out;
  }
  std::wstring w = to_wide(host);
  if (w.empty()) return std::nullopt;
  // Not every system's IdnToAscii applies the bidi rule: checked here first.
  if (!bidi_rule_holds(w)) return std::nullopt;
  wchar_t buf[1024];
  int n = IdnToAscii(0, w.data(), static_cast<int>(w.size()), buf, 1024);
  if (n <= 0) return std::nullopt;
  std::string out = to_utf8(buf, n);
  fold_ascii(out);
  return out;
}

}  // namespace vantle::records

#endif  // _WIN32
