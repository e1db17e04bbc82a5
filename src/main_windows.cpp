// Program entry on Windows: the installer check, or the normal run inside
// the Windows shell. Arguments are taken as UTF-16 from the system and
// handed on as UTF-8, as every text in the core.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "app/entry.h"
#include "app/setup.h"
#include "platform/shell.h"
#include "util/log.h"
#include "util/os.h"
#include "webui/webui.h"

namespace {

std::vector<std::string> utf8_arguments() {
  std::vector<std::string> out;
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return out;
  for (int i = 0; i < n; ++i) out.push_back(vantle::os::path_to_utf8(w[i]));
  LocalFree(w);
  return out;
}

}  // namespace

int main() {
  std::vector<std::string> args = utf8_arguments();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  if (auto code = vantle::app::verify_mode_exit_code(argc, argv.data())) return *code;

  // The main thread has the 8 MiB stack the embedded context is built on
  // (set at link time).
  if (auto ctx = vantle::webui::build_app_context(); !ctx) vantle::panic(ctx.error());

  auto rc = vantle::shell::run_shell(argc, argv.data(), {}, [](vantle::platform::Platform& p) {
    return vantle::app::setup_app(p);
  });
  if (!rc) vantle::panic("error while running Vantle: " + rc.error());
  vantle::flush_log();
  vantle::os::quick_exit(*rc);
}
