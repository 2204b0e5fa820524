#!/usr/bin/env bash
# scripts/lib/debian-mirror.sh: the Debian archive and its security archive
# as apt reads them from sources in either form, and a clear stop where the
# sources name none. Each case is an apt configuration of its own
# (APT_CONFIG): a sources.list and sources.list.d/ files, no lists fetched.
set -euo pipefail
lib=$(cd "$(dirname "$0")/../../scripts/lib" && pwd)/debian-mirror.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tst-mirror.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
unset DAWNREEL_DEBIAN_MIRROR DAWNREEL_DEBIAN_SECURITY

# case NAME EXPECTED [FILE CONTENT]...: EXPECTED is "mirror security" as
# found, or "stop" for a stop whose message names DAWNREEL_DEBIAN_MIRROR.
# Environment given as VAR=value before the call goes to the library.
case_() {
  local name=$1 want=$2 dir
  shift 2
  dir=$(mktemp -d "$work/case.XXXXXX")
  mkdir -p "$dir/etc/sources.list.d" "$dir/etc/apt.conf.d" "$dir/etc/preferences.d" "$dir/lists"
  printf 'Dir::Etc "%s/etc/";\nDir::State::Lists "%s/lists/";\n' "$dir" "$dir" >"$dir/apt.conf"
  while [ $# -gt 0 ]; do printf '%s\n' "$2" >"$dir/etc/$1"; shift 2; done
  local got
  got=$(APT_CONFIG=$dir/apt.conf bash -c 'set -euo pipefail; . "$1"; debian_mirror_find
    echo "${debian_mirror:--} ${debian_security:--}"' run "$lib" 2>&1) || got="stop: $got"
  if [ "$want" = stop ]; then
    [[ "$got" == stop:*DAWNREEL_DEBIAN_MIRROR* ]] || { echo "FAIL: $name: expected a stop naming DAWNREEL_DEBIAN_MIRROR, got: $got"; failures=$((failures + 1)); }
  elif [ "$got" != "$want" ]; then
    echo "FAIL: $name: expected '$want', got '$got'"; failures=$((failures + 1))
  fi
}

case_ "deb822 with a comment between its fields (as Debian's images ship it)" \
  "http://a.example/debian http://a.example/debian-security" \
  sources.list.d/debian.sources "Types: deb
# http://snapshot.example/archive/debian/20250520T000000Z
URIs: http://a.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
# http://snapshot.example/archive/debian-security/20250520T000000Z
URIs: http://a.example/debian-security
Suites: bookworm-security
Components: main"

case_ "deb822: a disabled stanza, a source-only one, URIs continued on a second line" \
  "https://b.example/debian -" \
  sources.list.d/a-off.sources "Enabled: no
Types: deb
URIs: http://off.example/debian
Suites: trixie
Components: main" \
  sources.list.d/b-src.sources "Types: deb-src
URIs: http://src.example/debian
Suites: trixie
Components: main" \
  sources.list.d/c.sources "Types: deb
URIs:
 https://b.example/debian
 https://c.example/debian
Suites: stable
Components: main"

case_ "one-line entries with options, comments, a cdrom and the old security form" \
  "ftp://d.example/debian/mirror http://d.example/security" \
  sources.list "# deb http://commented.example/debian bookworm main
deb cdrom:[Debian GNU/Linux 12]/ bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ftp://d.example/debian/mirror/ bookworm main
deb-src http://src.example/debian bookworm main
deb http://d.example/security bookworm/updates main"

case_ "another party's archive first, with a suite of its own" \
  "http://e.example/debian -" \
  sources.list.d/nodesource.list "deb [signed-by=/x.gpg] https://node.example/deb nodistro main" \
  sources.list.d/z-debian.list "deb http://e.example/debian trixie main"

case_ "sources.list comes before sources.list.d, as apt reads them" \
  "http://first.example/debian -" \
  sources.list "deb http://first.example/debian trixie main" \
  sources.list.d/debian.sources "Types: deb
URIs: http://second.example/debian
Suites: trixie
Components: main"

case_ "no sources at all" stop
case_ "only another party's archive" stop \
  sources.list "deb https://node.example/deb nodistro main"

DAWNREEL_DEBIAN_MIRROR=http://set.example/debian/ DAWNREEL_DEBIAN_SECURITY=http://set.example/security \
  case_ "the environment's archives over the sources'" "http://set.example/debian http://set.example/security" \
  sources.list "deb http://f.example/debian trixie main"
DAWNREEL_DEBIAN_MIRROR=http://set.example/debian case_ "the environment's archive where the sources have none" \
  "http://set.example/debian -"

if [ "$failures" -gt 0 ]; then echo "$failures failed"; exit 1; fi
echo "Debian mirror from apt's sources: every case passed"
