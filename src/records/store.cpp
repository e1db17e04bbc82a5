#include "records/store.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "util/atomic_write.h"
#include "util/json_cursor.h"
#include "util/os.h"
#include "util/tr.h"
#include "util/utf8.h"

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

// Position of a value: after its first byte for a container, after its last byte otherwise.
std::string value_position(JsonCursor& w) {
  w.ws();
  if (!w.at_end() && (w.peek() == '{' || w.peek() == '[')) {
    w.advance();
    return w.where();
  }
  w.skip_value();
  return w.where();
}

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
  std::FILE* f = os::open_stream(path, "rb");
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
  JsonCursor w(text);
  w.ws();
  if (index == std::string_view::npos || w.at_end() || w.peek() != '[')
    return fmt::format("{} at {}", e.what, value_position(w));
  w.advance();
  for (std::size_t i = 0; !w.at_end(); ++i) {
    w.ws();
    if (i == index) {
      if (e.key.empty() || w.peek() != '{')
        return fmt::format("{} at {}", e.what, value_position(w));
      w.advance();
      while (!w.at_end()) {
        w.ws();
        if (w.peek() == '}') break;
        std::string key = w.string();
        w.ws();
        w.advance();  // ':'
        if (key == e.key) return fmt::format("{} at {}", e.what, value_position(w));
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
