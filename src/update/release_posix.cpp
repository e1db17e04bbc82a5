#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "config/paths.h"
#include "update/archive.h"
#include "update/release.h"
#include "update/swap.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::update {
namespace fs = std::filesystem;

namespace {

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The first entry of the program folder that the new release does not bring.
std::optional<std::string> foreign_entry(const fs::path& folder, const fs::path& stage) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return config::path_text(folder) + ": " + ec.message();
  for (; it != end; it.increment(ec)) {
    if (ec) return ec.message();
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(stage / it->path().filename(), missing)))
      return config::path_text(it->path().filename());
  }
  return std::nullopt;
}

}  // namespace

Result<Prepared> posix_hand_over(const HandOver& h) {
  fs::path folder = h.running.parent_path();
  if (folder.empty() || folder == folder.root_path() || !folder.has_filename())
    return fail(fmt::format(fmt::runtime(tr("Папку программы {} нельзя заменить",
                                            "The program folder {} cannot be replaced")),
                            config::path_text(folder)));
  // Beside the program folder, so the swap is two renames on one file system.
  fs::path stage =
      folder.parent_path() / ("." + config::path_text(folder.filename()) + ".update-" + h.random);
  VANTLE_TRY_STATUS(unpack_release_archive(h.copy, stage));
  // The archive is not needed once unpacked.
  remove_tree(h.copy.parent_path());

  fs::path program = stage / kSwapProgramName;
  std::error_code ec;
  auto st = fs::status(program, ec);
  if (ec || !fs::is_regular_file(st) ||
      (st.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    remove_tree(stage);
    return fail(tr("В архиве обновления нет программы", "The update archive holds no program"));
  }
  // The whole folder is swapped and the old one deleted: a program lying in
  // a folder with other things (the downloads, say) must not take them along.
  if (auto stranger = foreign_entry(folder, stage)) {
    remove_tree(stage);
    return fail(fmt::format(
        fmt::runtime(tr("В папке программы {} лежит не только она ({}): для обновления "
                        "программе нужна своя папка",
                        "The program folder {} holds more than the program ({}): to update "
                        "itself the program needs a folder of its own")),
        config::path_text(folder), *stranger));
  }
  auto digest = sha256_file(program);
  if (!digest) {
    remove_tree(stage);
    return fail(digest.error());
  }

  SwapFacts sf;
  sf.pid = h.pid;
  sf.setup = stage;
  sf.sha256 = *digest;
  sf.exe = folder / kSwapProgramName;
  sf.old = h.running;
  sf.result = h.result;
  Prepared p;
  p.spec.argv = posix_swap_command();
  p.spec.mode = platform::SpawnMode::Detached;
  p.spec.env_set = swap_environment(sf);
  p.leftovers = {stage};
  return p;
}

}  // namespace vantle::update
