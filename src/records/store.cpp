/*
 * Holds the parts of the record store that do not depend on the record type: the shared lock, the
 * save hook, stamped file reads and error positions. The load and save templates use the stamps to
 * decide whether the records in memory still match the file. That rests on one order of calls: the
 * file clock is read first, then the file is stamped or written, so a stamp at or past that clock
 * marks the file as racy. Racy files have their bytes compared before the memory copy is used.
 */
#include "records/store.h"

#include <fmt/format.h>

#include <cerrno>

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
// Has its own mutex because the hook is called while record_store_lock() is held.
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
  // Stopping after the bracket points the error at the start of a container: for {"a":1} only the
  // brace is consumed, for 12 both digits are.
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
  // Test and assignment share one lock, so two racing installers cannot both store a hook.
  if (!slot.hook) slot.hook = std::move(hook);
}

bool save_hook_installed() {
  auto& slot = hook_slot();
  std::lock_guard lk(slot.mu);
  return static_cast<bool>(slot.hook);
}

void call_save_hook() {
  // The hook is copied and then run outside the slot's lock, so it may itself call
  // save_hook_installed() without deadlock.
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

namespace detail {

bool stamp_is_racy(const FileStamp& st, std::int64_t clock_before) {
  // Equality counts as racy: with the clock at 1000, a stamp of 1000 is racy and 999 is not, as a
  // later write in the same tick could repeat 1000.
  return st.mtime_ns >= clock_before || st.ctime_ns >= clock_before;
}

Status check_record_text(std::string_view text) {
  if (!valid_utf8(text)) return fail(std::string("stream did not contain valid UTF-8"));
  return {};
}

Result<std::optional<StampedText>> read_stamped(const std::filesystem::path& path,
                                                bool check_utf8) {
  // The clock is read before the stamp: a write after the stamp is then
  // stamped at this clock or later, so a stamp below it cannot repeat.
  const std::int64_t clock = file_clock_ns();
  int fd = os::open_read(path);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<StampedText>{};
    return fail(system_error_text(err));
  }
  StampedText out;
  // Stamping the open descriptor ties the stamp to the file being read, even if the path is
  // replaced meanwhile.
  auto st = file_stamp(fd);
  if (!st) {
    // Saved first, since closing the file may overwrite errno.
    int err = errno;
    os::close_file(fd);
    return fail(system_error_text(err));
  }
  out.stamp = *st;
  out.racy = stamp_is_racy(out.stamp, clock);
  // The size is only a hint for the buffer; the text is whatever the pieces add up to.
  if (out.stamp.size > 0) out.text.reserve(static_cast<std::size_t>(out.stamp.size));
  int err = os::read_pieces(fd, [&](std::string_view piece) {
    out.text.append(piece);
    return true;
  });
  os::close_file(fd);
  if (err != 0) return fail(system_error_text(err));
  // Checked on the whole text, because a piece may end inside a multi-byte character.
  if (check_utf8) VANTLE_TRY_STATUS(check_record_text(out.text));
  return std::optional<StampedText>(std::move(out));
}

Result<SameBytes> compare_file_bytes(const std::filesystem::path& path, const FileStamp& st,
                                     std::string_view expected) {
  const std::int64_t clock = file_clock_ns();  // before the stamp, as in read_stamped
  SameBytes out;
  int fd = os::open_read(path);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      out.gone = true;
      return out;
    }
    return fail(system_error_text(err));
  }
  auto now = file_stamp(fd);
  if (!now) {
    int err = errno;
    os::close_file(fd);
    return fail(system_error_text(err));
  }
  out.racy = stamp_is_racy(*now, clock);
  // A different stamp or length settles the answer without reading; `same` stays false.
  if (!(*now == st) || static_cast<std::size_t>(now->size) != expected.size()) {
    os::close_file(fd);
    return out;
  }
  std::size_t at = 0;
  bool differs = false;
  int err = os::read_pieces(fd, [&](std::string_view piece) {
    // The length test comes first so that substr stays in range: with 10 bytes expected and 6
    // matched, another piece of 6 exceeds the 4 left and differs.
    differs = piece.size() > expected.size() - at || piece != expected.substr(at, piece.size());
    at += piece.size();
    return !differs;
  });
  os::close_file(fd);
  if (err != 0) return fail(system_error_text(err));
  // The count catches a file that ended early: 8 matching bytes of 10 are not the same.
  out.same = !differs && at == expected.size();
  return out;
}

std::optional<CachedFile> state_after_write(const std::filesystem::path& path,
                                            const FileStamp& written, std::int64_t clock) {
  auto st = file_stamp(path);
  // The rename may move the ctime; anything else means another hand.
  if (!st || st->dev != written.dev || st->ino != written.ino || st->size != written.size ||
      st->mtime_ns != written.mtime_ns || written.ino == 0)
    return std::nullopt;
  CachedFile f;
  // Keeps the stamp read after the rename, not `written`, whose ctime may already be out of date
  // and would fail the next load's comparison.
  f.stamp = *st;
  f.racy = stamp_is_racy(*st, clock);
  return f;
}

}  // namespace detail

Result<std::optional<std::string>> read_record_file_text(const std::filesystem::path& path) {
  auto r = detail::read_stamped(path);
  if (!r) return fail(r.error());
  if (!*r) return std::optional<std::string>{};
  return std::optional<std::string>(std::move((*r)->text));
}

std::string record_file_error(const std::filesystem::path& path, std::string_view what) {
  std::string name = path.filename().string();
  // The format is picked at run time, so the compiler cannot check it; both languages need the
  // same two placeholders.
  return fmt::format(fmt::runtime(tr("Ошибка в {}: {}", "Error in {}: {}")), name, what);
}

std::string locate_field_error(std::string_view text, std::size_t index, const FieldError& e) {
  auto at = [&](const std::string& where) { return fmt::format("{} at {}", e.what, where); };
  JsonCursor w(text);
  w.ws();
  // Without a usable index or a top-level array, the error points at the document itself.
  if (index == std::string_view::npos || w.at_end() || w.peek() != '[')
    return at(value_position(w));
  if (!w.enter_index(index)) return at(w.where());
  if (e.key.empty() || w.peek() != '{') return at(value_position(w));
  // When the key is absent, the position is where the search for it stopped.
  if (!w.enter_key(e.key)) return at(w.where());
  return at(value_position(w));
}

}  // namespace vantle::records
