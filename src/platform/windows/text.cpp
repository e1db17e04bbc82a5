/*
 * Converts between UTF-8 and UTF-16 and turns Win32 error codes into readable text. Both
 * directions ask the system for the length first, then fill a string of that size; narrow and
 * narrow_strict share convert and differ in how they treat invalid input.
 */
#include "platform/windows/text.h"

namespace vantle::win {

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  if (utf8.empty()) return out;
  // The explicit length means no terminator is counted: the two bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

namespace {
std::string convert(std::wstring_view wide, DWORD flags, bool* ok) {
  std::string out;
  if (ok) *ok = true;
  if (wide.empty()) return out;
  int n = WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), nullptr,
                              0, nullptr, nullptr);
  // With WC_ERR_INVALID_CHARS a lone surrogate ends here; with flags 0 it becomes a replacement
  // mark instead.
  if (n <= 0) {
    if (ok) *ok = false;
    return out;
  }
  out.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}
}  // namespace

std::string narrow(std::wstring_view wide) {
  return convert(wide, 0, nullptr);
}

bool narrow_strict(std::wstring_view wide, std::string& out) {
  bool ok = false;
  out = convert(wide, WC_ERR_INVALID_CHARS, &ok);
  return ok;
}

std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n && buf ? narrow(std::wstring_view(buf, n)) : std::string("Unknown error");
  if (buf) LocalFree(buf);
  // System messages end in a full stop and a line break; "Access is denied.\r\n" with code 5
  // becomes "Access is denied (os error 5)".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace vantle::win
