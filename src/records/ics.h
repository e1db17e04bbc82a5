#pragma once
// Meeting invitations: the interface composes the calendar text; this
// writes it as <clean name>.ics into the `ics` folder of the profile.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "util/result.h"

namespace vantle::records {

// Letters and digits of any script, space, "-" and "_" stay; everything else
// becomes "_"; trimmed; at most 60 characters; "meeting" when empty.
std::string ics_file_stem(std::string_view name);

// Writes the file and answers its path (system error text alone on failure).
Result<std::filesystem::path> write_ics(const std::filesystem::path& profile_dir,
                                        std::string_view name, std::string_view content);

// write_ics, then shows the file selected in the file manager. A file that
// cannot be shown is still written: that failure only goes to the log.
Status save_ics(const std::filesystem::path& profile_dir, std::string_view name,
                std::string_view content, platform::Desktop& desktop);

}  // namespace vantle::records
