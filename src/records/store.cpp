#include "records/store.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "util/atomic_write.h"
#include "util/tr.h"

namespace vantle::records {

std::mutex& record_store_lock() {
  static std::mutex mu;
  return mu;
}

namespace {
struct HookSlot {
  std::mutex mu;
  std::function<void()> hook;
};
HookSlot& hook_slot() {
  static HookSlot slot;
  return slot;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Walks valid JSON text keeping the line and column of the last byte read,
// counted like the parser counts them.
class Walker {
 public:
  explicit Walker(std::string_view s) : s_(s) {}
  std::string where() const { return fmt::format("line {} column {}", line_, col_); }
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void advance() {
    if (s_[pos_] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    ++pos_;
  }
  void ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }
  // Reads a string and answers its decoded text.
  std::string string() {
    std::size_t start = pos_;
    advance();
    bool escaped = false;
    while (!at_end()) {
      char c = peek();
      advance();
      if (c == '\\') {
        if (!at_end()) advance();
        escaped = true;
      } else if (c == '"') {
        break;
      }
    }
    std::string_view raw = s_.substr(start, pos_ - start);
    if (!escaped) return std::string(raw.substr(1, raw.size() - 2));
    auto v = parse_json_strict(raw);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  }
  void skip_value() {
    ws();
    if (at_end()) return;
    char c = peek();
    if (c == '"') {
      string();
    } else if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      advance();
      ws();
      if (!at_end() && peek() == close) {
        advance();
        return;
      }
      while (!at_end()) {
        ws();
        if (c == '{') {
          string();
          ws();
          advance();  // ':'
        }
        skip_value();
        ws();
        if (at_end()) return;
        char d = peek();
        advance();
        if (d == close) return;
      }
    } else {
      while (!at_end()) {
        char d = peek();
        if (d == ',' || d == ']' || d == '}' || d == ' ' || d == '\t' || d == '\n' || d == '\r') break;
        advance();
      }
    }
  }
  // Position of a value: after its first byte for a container, after its last byte otherwise.
  std::string value_position() {
    ws();
    if (!at_end() && (peek() == '{' || peek() == '[')) {
      advance();
      return where();
    }
    skip_value();
    return where();
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t col_ = 0;
};

}  // namespace

void install_save_hook(std::function<void()> hook) {
  auto& slot = hook_slot();
  std::lock_guard lk(slot.mu);
  if (!slot.hook) slot.hook = std::move(hook);
}

bool save_hook_installed() {
  auto& slot = hook_slot();
  std::lock_guard lk(slot.mu);
  return static_cast<bool>(slot.hook);
}

void call_save_hook() {
  std::function<void()> hook;
  {
    auto& slot = hook_slot();
    std::lock_guard lk(slot.mu);
    hook = slot.hook;
  }
  if (hook) hook();
}

Status write_record_text(const std::filesystem::path& path, std::string_view text) {
  VANTLE_TRY_STATUS(atomic_write(path, text));
  call_save_hook();
  return {};
}

Result<std::optional<std::string>> read_record_file_text(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>{};
    return fail(system_error_text(err));
  }
  std::string text;
  char buf[65536];
  while (true) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    text.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f)) {
        int err = errno;
        std::fclose(f);
        return fail(system_error_text(err ? err : EIO));
      }
      break;
    }
  }
  std::fclose(f);
  if (!valid_utf8(text)) return fail(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(text));
}

std::string record_file_error(const std::filesystem::path& path, std::string_view what) {
  std::string name = path.filename().string();
  return fmt::format(fmt::runtime(tr("Ошибка в {}: {}", "Error in {}: {}")), name, what);
}

std::string locate_field_error(std::string_view text, std::size_t index, const FieldError& e) {
  Walker w(text);
  w.ws();
  if (index == std::string_view::npos || w.at_end() || w.peek() != '[')
    return fmt::format("{} at {}", e.what, w.value_position());
  w.advance();
  for (std::size_t i = 0; !w.at_end(); ++i) {
    w.ws();
    if (i == index) {
      if (e.key.empty() || w.peek() != '{') return fmt::format("{} at {}", e.what, w.value_position());
      w.advance();
      while (!w.at_end()) {
        w.ws();
        if (w.peek() == '}') break;
        std::string key = w.string();
        w.ws();
        w.advance();  // ':'
        if (key == e.key) return fmt::format("{} at {}", e.what, w.value_position());
        w.skip_value();
        w.ws();
        if (!w.at_end() && w.peek() == ',') w.advance();
      }
      return fmt::format("{} at {}", e.what, w.where());
    }
    w.skip_value();
    w.ws();
    if (w.at_end() || w.peek() != ',') break;
    w.advance();
  }
  return fmt::format("{} at {}", e.what, w.where());
}

}  // namespace vantle::records
