#pragma once
// UTF-8 <-> UTF-16 for the Win32 calls, and the system's error texts.
#include <windows.h>

#include <string>
#include <string_view>

namespace vantle::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// Invalid UTF-16 (a lone surrogate) gives nullopt instead of replacement marks.
bool narrow_strict(std::wstring_view wide, std::string& out);

// "<FormatMessage text> (os error N)".
std::string error_text(DWORD code);
inline std::string last_error_text() {
  return error_text(GetLastError());
}

// A handle closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vantle::win
