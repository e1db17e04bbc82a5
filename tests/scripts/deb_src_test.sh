#!/usr/bin/env bash
# scripts/deb-src over sample /etc/apt trees: each case is a set of files and
# the deb-src entries expected (or none, with exit 1).
set -uo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0

# check <name> <expected output or "-" for refusal>; files are in $work/<name>.
check() {
  local name="$1" want="$2" got rc
  got="$("$script" "$work/$name")"
  rc=$?
  if [[ $want == - ]]; then
    if ((rc == 0)) || [[ -n $got ]]; then
      echo "FAIL $name: expected a refusal, got (rc $rc):"$'\n'"$got"
      fails=$((fails + 1))
    fi
  elif ((rc != 0)) || [[ $got != "$want" ]]; then
    echo "FAIL $name (rc $rc):"$'\n'"--- got"$'\n'"$got"$'\n'"--- want"$'\n'"$want"
    fails=$((fails + 1))
  fi
}

# machine <name> <file> <content>: adds a file under the sample tree.
machine() {
  mkdir -p "$work/$1/etc/apt/sources.list.d"
  [[ -f $work/$1/etc/os-release ]] || echo "VERSION_CODENAME=bookworm" >"$work/$1/etc/os-release"
  printf '%s\n' "$3" >"$work/$1/etc/apt/$2"
}

# A company mirror in the one-line format, with options and comments; the
# security archive (rarely mirrored with its sources) is left out.
machine mirror sources.list "# our mirror
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.corp.example/debian bookworm main contrib
deb http://mirror.corp.example/debian bookworm-updates main   # updates
deb http://mirror.corp.example/security bookworm-security main
deb-src http://elsewhere.example/debian sid main
deb https://packages.example.com/apt cloud-sdk-bookworm main"
check mirror "Types: deb-src
URIs: http://mirror.corp.example/debian
Suites: bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.corp.example/debian
Suites: bookworm-updates
Components: main"

# A proxy in the deb822 format; a disabled stanza, another vendor's suite,
# an inline key and our own earlier file are not sources of addresses.
machine proxy sources.list.d/debian.sources "Types: deb
# cached
URIs: http://apt-cache.lan:3142/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://old.example/debian
Suites: bookworm
Components: main
Enabled: no"
machine proxy sources.list.d/node.sources "Types: deb
URIs: https://deb.nodesource.example/node_20.x
Suites: nodistro
Components: main"
machine proxy sources.list.d/inline.sources "Types: deb deb-src
URIs: http://keyed.example/debian
Suites: bookworm-backports
Components: main non-free-firmware
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 abc
 -----END PGP PUBLIC KEY BLOCK-----"
machine proxy sources.list.d/vantle-deb-src.sources "Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main"
machine proxy sources.list.d/disabled.sources.bak "Types: deb
URIs: http://bak.example/debian
Suites: bookworm
Components: main"
check proxy "Types: deb-src
URIs: http://apt-cache.lan:3142/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://keyed.example/debian
Suites: bookworm-backports
Components: main non-free-firmware"

# Another release's codename is taken from os-release.
machine trixie sources.list "deb http://m.example/debian trixie main
deb http://m.example/debian bookworm main"
echo "VERSION_CODENAME=trixie" >"$work/trixie/etc/os-release"
check trixie "Types: deb-src
URIs: http://m.example/debian
Suites: trixie
Components: main"

# Nothing Debian's to follow: refused, so set-up can say what to do.
machine none sources.list.d/node.sources "Types: deb
URIs: https://deb.nodesource.example/node_20.x
Suites: nodistro
Components: main"
check none -
mkdir -p "$work/empty/etc"
check empty -

((fails == 0)) && echo "all cases passed"
exit $((fails > 0))
