// Program entry: the installer check, or the normal run inside the desktop shell.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/entry.h"
#include "app/setup.h"
#include "config/credentials.h"
#include "platform/linux/credentials_libsecret.h"
#include "platform/linux/shell.h"
#include "util/log.h"
#include "util/os.h"
#include "webui/webui.h"

namespace {

// The embedded context is built on a thread with an 8 MiB stack.
vantle::Result<vantle::webui::AppContext> build_context() {
  struct Job {
    vantle::Result<vantle::webui::AppContext> result = vantle::fail("not built");
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result = vantle::webui::build_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0)
    vantle::panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  return job.result;
}

// Instantiates shared_ptr's release code in this file (see CMakeLists.txt).
[[maybe_unused]] void keep_plain_shared_ptr_release() {
  std::make_shared<int>(0).reset();
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = vantle::app::verify_mode_exit_code(argc, argv)) return *code;

  if (auto ctx = build_context(); !ctx) vantle::panic(ctx.error());

  // The Secret Service; lives until the process ends. The set-up's first
  // step reads the sync session from it: the first instance asks for that
  // answer before it builds the window and the web view, so it is ready
  // instead of read on the UI thread then. A second start reads nothing.
  auto* credentials = new vantle::shell::LibsecretCredentials();
  vantle::shell::ShellOptions options;
  options.on_first_instance = [credentials] {
    if (auto session = vantle::config::session_entry(credentials))
      credentials->prefetch(session->service(), session->account());
  };

  auto rc = vantle::shell::run_shell(
      argc, argv, options, [credentials](vantle::platform::Platform& p) -> vantle::Status {
        p.credentials = credentials;
        return vantle::app::setup_app(p);
      });
  if (!rc) vantle::panic("error while running Vantle: " + rc.error());
  vantle::flush_log();
  vantle::os::quick_exit(*rc);
}
