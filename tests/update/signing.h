#pragma once
// A minisign key pair made by the real minisign program for one test, and
// signatures in the forms the program reads (Base64 of the signature file).
#include <filesystem>
#include <string>
#include <vector>

namespace vantle::test {

// Runs a program (no shell) and answers its exit code; output is discarded.
int run_program(const std::vector<std::string>& argv);

class Signer {
 public:
  explicit Signer(const std::filesystem::path& dir);
  // Base64 of the public-key file: the updater key form.
  std::string pubkey() const { return pubkey_; }
  // Base64 of the signature file for `file`; legacy = "Ed", else prehashed "ED".
  std::string signature(const std::filesystem::path& file, const std::string& trusted_comment,
                        bool legacy = false) const;
  // Writes signature() to <file>.sig.
  void sign_installer(const std::filesystem::path& file, const std::string& trusted_comment,
                      bool legacy = false) const;

 private:
  std::filesystem::path dir_;
  std::string pubkey_;
};

// The trusted comment of a release installer: "timestamp:…\tfile:…\tversion:…".
std::string release_comment(const std::string& file_name, const std::string& version_text);

// Standard Base64.
std::string b64(const std::string& bytes);

}  // namespace vantle::test
