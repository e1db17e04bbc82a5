/*
 * Locates record files in the profile folder, decides whether a first start gets default snippets,
 * and launches the reminder thread.
 */
#include "records/records.h"

#include <cerrno>
#include <thread>

#include "records/reminders.h"
#include "records/snippets.h"
#include "util/atomic_write.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::records {

std::filesystem::path hosts_file(const host::Paths& paths) {
  return paths.profile_dir / "hosts.json";
}
std::filesystem::path mail_file(const host::Paths& paths) {
  return paths.profile_dir / "mail.json";
}

std::optional<std::string> default_snippets_text(const host::Paths& paths) {
  std::error_code ec;
  // Equal paths settle it without touching the disk; equivalent() also matches other spellings and
  // links, and with ec a failure counts as not local instead of throwing.
  bool local_profile = paths.profile_dir == paths.data_dir ||
                       std::filesystem::equivalent(paths.profile_dir, paths.data_dir, ec);
  if (!local_profile) return std::nullopt;
  if (os::stat_error(paths.snippets_file) != ENOENT) return std::nullopt;
  return format_record_file(kSnippetCodec, default_snippets(is_english()));
}

Status create_default_snippets(const host::Paths& paths) {
  auto text = default_snippets_text(paths);
  if (!text) return {};
  // The save hook is not installed this early, and a first start has nothing to sync.
  return atomic_write(paths.snippets_file, *text);
}

void start_reminder_thread(host::Host& h) {
  // The detached thread keeps a reference, so h must outlive it.
  std::thread([&h] { reminder_loop(h); }).detach();
}

}  // namespace vantle::records
