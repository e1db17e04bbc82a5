/*
 * Prepares the replacement of the installed program by a script that runs once it has ended.
 * SwapFacts becomes a set of VANTLE_UPDATE_* variables, which both scripts read, so a name changed
 * in swap_environment must change in both script texts too. The command functions wrap a script in
 * a shell call, and the SHA-256 functions give lowercase hex for the hash that the scripts check
 * before installing. Nothing here starts the script.
 */
#include "update/swap.h"

#include <fmt/format.h>
#include <sodium.h>

#include "util/os.h"
#include "util/tr.h"

namespace vantle::update {

// For /opt/Vantle/Vantle the folder is /opt/Vantle and the backup a sibling such as
// /opt/.Vantle.old-123, so stepping aside is a rename within one parent. The default wait is 30 *
// 10 polls of 0.1 s. mv -T keeps an existing directory from being taken as a place to move into.
// install runs in a command substitution: what it prints becomes the failure message, and target
// changes only after it succeeds.
const std::string_view kPosixSwapScript = R"SH(set -u
target="$VANTLE_UPDATE_OLD"
limit="${VANTLE_UPDATE_WAIT_SECONDS:-30}"
folder=$(dirname -- "$VANTLE_UPDATE_EXE")
program=$(basename -- "$VANTLE_UPDATE_EXE")
backup="$(dirname -- "$folder")/.$(basename -- "$folder").old-$$"

# A zombie counts as ended: it is only waiting for its parent to collect it.
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ "$state" != Z ]
}

install() {
  ticks=0
  while alive "$VANTLE_UPDATE_PID"; do
    if [ "$ticks" -ge $((limit * 10)) ]; then
      echo "Timed out waiting for the process $VANTLE_UPDATE_PID to end"
      return 1
    fi
    sleep 0.1
    ticks=$((ticks + 1))
  done
  if ! sum=$(sha256sum -- "$VANTLE_UPDATE_SETUP/$program" 2>&1); then
    printf '%s\n' "$sum"
    return 1
  fi
  sum=$(printf '%s' "${sum%% *}" | tr 'A-F' 'a-f')
  want=$(printf '%s' "$VANTLE_UPDATE_HASH" | tr 'A-F' 'a-f')
  if [ "$sum" != "$want" ]; then
    echo "Installer hash changed"
    return 1
  fi
  # The program folder steps aside whole and comes back on any failure.
  if ! out=$(mv -T -- "$folder" "$backup" 2>&1); then
    printf '%s\n' "$out"
    return 1
  fi
  if ! out=$(mv -T -- "$VANTLE_UPDATE_SETUP" "$folder" 2>&1); then
    mv -T -- "$backup" "$folder" 2>/dev/null
    printf '%s\n' "$out"
    return 1
  fi
  if [ ! -f "$VANTLE_UPDATE_EXE" ] || [ ! -x "$VANTLE_UPDATE_EXE" ]; then
    mv -T -- "$folder" "$VANTLE_UPDATE_SETUP" 2>/dev/null
    mv -T -- "$backup" "$folder" 2>/dev/null
    echo "Installed Vantle was not found"
    return 1
  fi
  return 0
}

if message=$(install); then
  target="$VANTLE_UPDATE_EXE"
  rm -f -- "$VANTLE_UPDATE_RESULT"
  rm -rf -- "$backup" 2>/dev/null
else
  printf '%s' "$message" >"$VANTLE_UPDATE_RESULT" 2>/dev/null
fi
case "$(basename -- "$VANTLE_UPDATE_SETUP")" in
  .*.update-*) rm -rf -- "$VANTLE_UPDATE_SETUP" 2>/dev/null ;;
esac
"$target" </dev/null >/dev/null 2>&1 &
exit 0
)SH";

// 'Stop' turns cmdlet errors into exceptions, so a failed check or install lands in catch while
// target still names the old program. If the process has already ended, Get-Process yields nothing
// and the wait is skipped. -ine ignores case because Get-FileHash gives uppercase hex. The finally
// block deletes the setup file's parent folder with all it holds, so that file needs a folder of
// its own.
const std::string_view kPowerShellSwapScript = R"PS($ErrorActionPreference = 'Stop'
$target = $env:VANTLE_UPDATE_OLD
try {
  $running = Get-Process -Id ([int]$env:VANTLE_UPDATE_PID) -ErrorAction SilentlyContinue
  if ($running) { Wait-Process -Id $running.Id -Timeout 30 }
  $hash = (Get-FileHash -Algorithm SHA256 -LiteralPath $env:VANTLE_UPDATE_SETUP).Hash
  if ($hash -ine $env:VANTLE_UPDATE_HASH) { throw 'Installer hash changed' }
  $setup = Start-Process -FilePath $env:VANTLE_UPDATE_SETUP -ArgumentList '/S' -WindowStyle Hidden -Wait -PassThru
  if ($setup.ExitCode -ne 0) { throw ('Installer exit code: ' + $setup.ExitCode) }
  if (-not (Test-Path -LiteralPath $env:VANTLE_UPDATE_EXE -PathType Leaf)) { throw 'Installed Vantle.exe was not found' }
  $target = $env:VANTLE_UPDATE_EXE
  Remove-Item -LiteralPath $env:VANTLE_UPDATE_RESULT -Force -ErrorAction SilentlyContinue
} catch {
  [System.IO.File]::WriteAllText($env:VANTLE_UPDATE_RESULT, $_.Exception.Message)
} finally {
  Remove-Item -LiteralPath $env:VANTLE_UPDATE_SETUP -Force -ErrorAction SilentlyContinue
  Remove-Item -LiteralPath (Split-Path -Parent $env:VANTLE_UPDATE_SETUP) -Recurse -Force -ErrorAction SilentlyContinue
}
Start-Process -FilePath $target -WindowStyle Hidden
)PS";

std::map<std::string, std::string> swap_environment(const SwapFacts& f) {
  return {{"VANTLE_UPDATE_PID", std::to_string(f.pid)},
          {"VANTLE_UPDATE_SETUP", f.setup.string()},
          {"VANTLE_UPDATE_HASH", f.sha256},
          {"VANTLE_UPDATE_EXE", f.exe.string()},
          {"VANTLE_UPDATE_OLD", f.old.string()},
          {"VANTLE_UPDATE_RESULT", f.result.string()}};
}

namespace {
std::string no_local_app_data() {
  return tr("Не найдена папка LOCALAPPDATA", "LOCALAPPDATA folder not found");
}
}  // namespace

Result<std::filesystem::path> windows_target_exe(std::string_view install_kind,
                                                 const std::filesystem::path& running,
                                                 const config::sys::EnvFn& env) {
  if (install_kind == "installer") return running;
  auto local = env("LOCALAPPDATA");
  if (!local) return fail(no_local_app_data());
  std::string base = *local;
  // Joined as text so that the separators are backslashes on every platform; a base already ending
  // in one gets no second.
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  return std::filesystem::path(base + "Vantle\\Vantle.exe");
}

Result<std::vector<std::string>> windows_swap_command(const config::sys::EnvFn& env) {
  auto root = env("SystemRoot");
  if (!root) return fail("SystemRoot");
  std::string base = *root;
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  return std::vector<std::string>{base + "System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                                  "-NoProfile", "-NonInteractive", "-Command",
                                  std::string(kPowerShellSwapScript)};
}

std::vector<std::string> posix_swap_command() {
  // After -c and the script, sh takes the next word as $0: a name for its error messages, not an
  // argument.
  return {"/bin/sh", "-c", std::string(kPosixSwapScript), "vantle-update"};
}

Result<std::string> sha256_file(const std::filesystem::path& file) {
  // sodium_init gives 1 when the library is already set up, so only a negative answer is a
  // failure.
  if (sodium_init() < 0) return fail("the hash library could not be set up");
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  VANTLE_TRY_STATUS(os::read_regular_pieces(file, [&](std::string_view piece) {
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
    return true;
  }));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  std::string out;
  // Two digits a byte keep leading zeros: 0x0a becomes "0a", and 32 bytes give 64 characters.
  for (unsigned char c : digest) out += fmt::format("{:02x}", c);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  // An empty string means the library failed; empty input still gives a full digest.
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  for (unsigned char c : digest) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace vantle::update
