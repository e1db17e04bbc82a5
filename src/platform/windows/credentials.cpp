/*
 * Keeps secrets as generic credentials of the Windows Credential Manager. read, write and remove
 * build the same target name from account and service, so what one stores the others find. Secrets
 * are UTF-8 for the caller and UTF-16 in the store, and the wide copies made on the way are wiped
 * after use. An entry that does not exist is no failure: read gives an empty optional and remove
 * succeeds.
 */
#include "platform/windows/credentials.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include "platform/windows/text.h"

namespace vantle::win {
namespace {

constexpr const char* kFailure = "Platform secure storage failure: ";
// The system's limit since Windows 7 (mingw-w64's header still names the older 512).
constexpr std::size_t kMaxBlob = 5 * 512;

std::string failure(DWORD code) {
  return kFailure + error_text(code);
}

}  // namespace

// The result is the key of every stored entry; with another order or separator, entries already
// saved would no longer be found.
std::string WinCredentials::target_name(const std::string& service, const std::string& account) {
  return account + "." + service;
}

Result<std::optional<std::string>> WinCredentials::read(const std::string& service,
                                                        const std::string& account) {
  std::wstring target = widen(target_name(service, account));
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
    return fail(failure(code));
  }
  std::size_t bytes = cred->CredentialBlobSize;
  std::wstring wide;
  // An odd byte count cannot be UTF-16: wide stays empty and the error below follows once the
  // buffers are wiped. An empty blob counts as even and goes on as empty text.
  bool even = bytes % 2 == 0;
  if (even && bytes) wide.assign(reinterpret_cast<const wchar_t*>(cred->CredentialBlob), bytes / 2);
  // Wiped while the block is still ours; CredFree gives it back.
  SecureZeroMemory(cred->CredentialBlob, bytes);
  CredFree(cred);
  std::string value;
  bool text = even && narrow_strict(wide, value);
  SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  if (!text) return fail(std::string("Data is not UTF-16 encoded"));
  return std::optional<std::string>(std::move(value));
}

Status WinCredentials::write(const std::string& service, const std::string& account,
                             const std::string& secret) {
  std::wstring target = widen(target_name(service, account));
  std::wstring user = widen(account);
  std::wstring value = widen(secret);
  // An empty result from a secret that is not empty means the conversion failed; an empty secret
  // itself may be stored.
  if (!secret.empty() && value.empty()) return fail(std::string("Data is not UTF-8 encoded"));
  std::size_t bytes = value.size() * sizeof(wchar_t);
  // The limit counts UTF-16 bytes: 1280 units make 2560 bytes and pass, 1281 make 2562 and are
  // refused.
  if (bytes > kMaxBlob) {
    SecureZeroMemory(value.data(), bytes);
    return fail(std::string(kFailure) +
                "the value is too long for the Windows Credential Manager (" +
                std::to_string(bytes) + " bytes, at most " + std::to_string(kMaxBlob) + ")");
  }
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = static_cast<DWORD>(bytes);
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(value.data());
  // This user on this machine; the entries never roam to another one.
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  BOOL ok = CredWriteW(&cred, 0);
  // Read before the wipe and any other call can change it; it matters only when ok is false.
  DWORD code = GetLastError();
  SecureZeroMemory(value.data(), bytes);
  if (!ok) return fail(failure(code));
  return {};
}

Status WinCredentials::remove(const std::string& service, const std::string& account) {
  std::wstring target = widen(target_name(service, account));
  if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return {};
    return fail(failure(code));
  }
  return {};
}

}  // namespace vantle::win
