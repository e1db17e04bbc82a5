/*
 * Forks a child that gives up root if it has it, runs the test body there and turns the exit code
 * into an assertion result: 0 is success, 3 means the change of user failed, and other endings
 * count as a failed body.
 */
#include "support/unprivileged.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace vantle::test {

namespace {

// In the child: gives the folder to nobody and becomes nobody, or exits.
void become_nobody(const std::filesystem::path& folder) {
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* pw = ::getpwnam("nobody")) {
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  std::error_code ec;
  bool ok = ::lchown(folder.c_str(), uid, gid) == 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       ok && !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    ok = ::lchown(it->path().c_str(), uid, gid) == 0;
  // Groups go first and the user id last, because after setuid the process has lost the right to
  // change its groups. The geteuid check catches a "nobody" entry whose id is 0.
  if (!ok || ec || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
      ::geteuid() == 0) {
    std::fprintf(stderr, "could not become the user nobody\n");
    std::fflush(stderr);
    ::_exit(3);
  }
}

}  // namespace

::testing::AssertionResult run_unprivileged(const std::filesystem::path& folder,
                                            const std::function<void()>& body) {
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
  if (pid == 0) {
    if (::geteuid() == 0) become_nobody(folder);
    body();
    const bool failed = ::testing::Test::HasFailure();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(failed ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
    return ::testing::AssertionFailure() << "the child could not become an ordinary user";
  return ::testing::AssertionFailure() << "the unprivileged part failed (status " << status << ")";
}

}  // namespace vantle::test

#endif
