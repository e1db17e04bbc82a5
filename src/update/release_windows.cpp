/*
 * Builds the process that finishes an update on Windows. A feed release is started directly with
 * the passive arguments, while a local build goes through the swap script, which gets its facts
 * through environment variables.
 */
#include "update/feed.h"
#include "update/release.h"
#include "update/swap.h"

namespace vantle::update {

Result<Prepared> windows_hand_over(const HandOver& h) {
  Prepared p;
  p.spec.mode = platform::SpawnMode::Detached;
  if (h.from_feed) {
    // The installer replaces and restarts the program itself.
    p.spec.argv = {h.copy.string()};
    for (auto a : kPassiveArgs) p.spec.argv.emplace_back(a);
    return p;
  }
  SwapFacts sf;
  sf.pid = h.pid;
  sf.setup = h.copy;
  sf.sha256 = h.sha256;
  sf.old = h.running;
  sf.exe = VANTLE_TRY(windows_target_exe(h.install_kind, h.running, h.env));
  sf.result = h.result;
  p.spec.argv = VANTLE_TRY(windows_swap_command(h.env));
  p.spec.env_set = swap_environment(sf);
  return p;
}

}  // namespace vantle::update
