/*
 * Produces keys and signatures by running the installed minisign program, so the code under test
 * is checked against an independent implementation. The Signer constructor makes a key pair in its
 * folder, and signature() uses the secret key there to sign a file and returns the result in
 * Base64. sign_installer() stores that text beside the file. A failed run is reported as a test
 * failure and leaves an empty string instead of throwing.
 */
#include "signing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/temp_dir.h"
#include "update/minisign.h"

extern char** environ;

namespace vantle::test {
namespace fs = std::filesystem;

// Answers -1 both when the program cannot be started and when a signal ends it, so 0 means a
// normal, successful exit.
int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers. They point into the strings of `argv`, which outlive
  // the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With /dev/null as input, a program that asks a question gets end of file instead of blocking
  // the test run.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // Called again when a signal interrupts the wait; otherwise `status` would be read before it is
  // set.
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string b64(const std::string& bytes) {
  return update::base64_encode(bytes);
}

Signer::Signer(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_);
  // -W makes a key without a password, so signing later needs no prompt.
  int rc = run_program({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s",
                        (dir_ / "key.sec").string()});
  if (rc != 0)
    ADD_FAILURE() << "minisign -G failed (" << rc << "); is Debian's minisign installed?";
  else
    pubkey_ = b64(read_file(dir_ / "key.pub"));
}

std::string Signer::signature(const fs::path& file, const std::string& trusted_comment,
                              bool legacy) const {
  // Written to the key folder and removed after reading, so nothing appears beside the signed
  // file.
  fs::path out = dir_ / (file.filename().string() + ".minisig");
  std::vector<std::string> argv = {"minisign", "-S",           "-s", (dir_ / "key.sec").string(),
                                   "-m",       file.string(),  "-x", out.string(),
                                   "-t",       trusted_comment};
  // Goes in right after "-S", ahead of the options that take a value, so no option is split from
  // its argument.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  int rc = run_program(argv);
  if (rc != 0) {
    ADD_FAILURE() << "minisign -S failed (" << rc << ")";
    return {};
  }
  std::string text = read_file(out);
  fs::remove(out);
  return b64(text);
}

void Signer::sign_installer(const fs::path& file, const std::string& trusted_comment,
                            bool legacy) const {
  fs::path sig = file;
  // Appends to the full name: a.tar.gz gives a.tar.gz.sig, whereas replace_extension would drop
  // the ".gz".
  sig += ".sig";
  write_file(sig, signature(file, trusted_comment, legacy));
}

std::string release_comment(const std::string& file_name, const std::string& version_text) {
  return "timestamp:1797000000\tfile:" + file_name + "\tversion:" + version_text;
}

}  // namespace vantle::test
