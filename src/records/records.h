#pragma once
// What the application calls of the personal records.
#include <filesystem>
#include <optional>
#include <string>

#include "host/dispatcher.h"
#include "host/host.h"
#include "util/result.h"

namespace vantle::records {

// The record files of the profile folder that are not in the host's paths.
std::filesystem::path hosts_file(const host::Paths& paths);
std::filesystem::path mail_file(const host::Paths& paths);

// First start: writes the nine default snippets (titles in the language in
// force) when no sync profile is active (profile folder = data directory)
// and snippets.json does not exist. Any other state of the file (present,
// empty, broken, unreadable) writes nothing. No save hook. The caller logs a
// failure as an ERROR line with the returned text and goes on.
Status create_default_snippets(const host::Paths& paths);
// The same decision without the write: the text snippets.json is to be
// written with, or nullopt when nothing is to be written.
std::optional<std::string> default_snippets_text(const host::Paths& paths);

// Starts the detached reminder thread (first check after 4 s, then every 15 s).
void start_reminder_thread(host::Host& h);

// Registers the 14 commands of the records: get_tasks, save_tasks,
// mutate_task, get_due_tasks, save_ics, get_snippets, save_snippets,
// mutate_snippet, copy_text, open_snippets_file, get_hosts, save_host,
// delete_host, connect_host.
void register_commands(host::Dispatcher& d, host::Host& h);

}  // namespace vantle::records
