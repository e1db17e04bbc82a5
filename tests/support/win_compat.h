#pragma once
// The POSIX calls the suites use, for the Windows build of the tests only
// (force-included there). Values are UTF-8, and wide paths (path::c_str() on
// Windows) are taken as they are.
#ifdef _WIN32
#include <stdlib.h>
#include <wchar.h>

#include <string>

// From the system's kernel32 (as windows.h declares it; windows.h itself is
// kept out of every test file).
extern "C" __declspec(dllimport) int __stdcall MultiByteToWideChar(unsigned int, unsigned long,
                                                                   const char*, int, wchar_t*, int);

namespace vantle::test::win {

inline std::wstring widen(const char* s) {
  std::wstring out;
  int n = MultiByteToWideChar(65001 /* CP_UTF8 */, 0, s, -1, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(65001, 0, s, -1, out.data(), n);
  out.pop_back();
  return out;
}

}  // namespace vantle::test::win

inline int setenv(const char* name, const wchar_t* value, int overwrite) {
  auto wname = vantle::test::win::widen(name);
  if (!overwrite && _wgetenv(wname.c_str())) return 0;
  return _wputenv_s(wname.c_str(), value) == 0 ? 0 : -1;
}

// The C runtime reads TZ in its own form ("MSK-3": name and hours west of
// UTC), not a zone database name; the zones the suites use without daylight
// time since their dates are given in that form.
inline const char* crt_zone(const char* name, const char* value) {
  std::string n(name), v(value);
  if (n == "TZ" && v == "Europe/Moscow") return "MSK-3";
  return value;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  return setenv(name, vantle::test::win::widen(crt_zone(name, value)).c_str(), overwrite);
}

inline int unsetenv(const char* name) {
  // An empty value removes the variable.
  return _wputenv_s(vantle::test::win::widen(name).c_str(), L"") == 0 ? 0 : -1;
}
#endif
