#!/usr/bin/env bash
# Builds and tests Dawnreel on Debian 13 (trixie), the current stable, from
# this machine: bootstraps a minimal Debian 13 tree from Debian's packages
# (debootstrap) in build-debian13/root inside the clone, copies the working
# tree's files there, and inside it runs the project's own scripts:
# install-deps.sh, build.sh, every suite with a sound server on a null sink
# (as test.sh does) and package.sh, whose package names that release's
# library packages. Nothing is kept outside the clone; a tree bootstrapped
# by an earlier run is used again (remove build-debian13 for a fresh one).
# Prints each phase with its time; the long logs are in build-debian13/.
#
#   scripts/test-debian13.sh            the whole run
#   scripts/test-debian13.sh --prepare  the tree and its packages alone (the
#                                       bootstrap and install-deps.sh)
#   scripts/test-debian13.sh --build    that and the build, no suites
# A whole run after either goes on from what they made: .ci/run has them
# done beside its Debian 12 and sanitizer runs.
set -euo pipefail
cd "$(dirname "$0")/.."
until_phase=""
case "${1:-}" in
  "") ;;
  --prepare) until_phase=prepare ;;
  --build) until_phase=build ;;
  *) echo "usage: $0 [--prepare | --build]" >&2; exit 2 ;;
esac
top=$PWD
dir=$top/build-debian13
root=$dir/root
src=/src/dawnreel
if [ "$(id -u)" -ne 0 ]; then
  echo "test-debian13.sh bootstraps a tree and changes root into it: run it as root" >&2
  exit 1
fi
mkdir -p "$dir"

# The Debian mirror this machine installs from (apt's sources), for the
# release's packages; the security archive beside it for its updates.
# shellcheck source=scripts/lib/debian-mirror.sh
. scripts/lib/debian-mirror.sh
debian_mirror_find
if [ -z "$debian_security" ]; then
  echo "apt's sources name no security archive: the Debian 13 tree gets no security updates (DAWNREEL_DEBIAN_SECURITY names one)" >&2
fi

phase_start=0
phase_name=""
timings=()
phase() {
  local now
  now=$(date +%s)
  if [ -n "$phase_name" ]; then timings+=("$phase_name: $((now - phase_start)) s"); fi
  phase_name=$1
  phase_start=$now
  [ -n "$phase_name" ] && echo "== Debian 13: $phase_name"
  return 0
}
# A phase's long output goes to its log; when the phase fails, its end is shown.
logged() {
  local log=$dir/$1.log
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "-- failed; the end of $log:" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
}

# The script's own output, for the last words of a run ended while a phase's
# output went to its log.
exec 3>&1 4>&2
finish() {
  local rc=$chroot_status
  exec 1>&3 2>&4
  phase ""
  echo "== Debian 13: times"
  local t
  for t in "${timings[@]}"; do echo "   $t"; done
  if [ "$rc" -ne 0 ]; then echo "== Debian 13: FAILED ($rc)" >&2
  elif [ -n "$until_phase" ]; then echo "== Debian 13: the tree is ready (up to the $until_phase)"
  else echo "== Debian 13: passed"; fi
}
# shellcheck source=scripts/lib/chroot.sh
. scripts/lib/chroot.sh
chroot_at_exit finish
chroot_use "$root"

if [ ! -e "$root/.dawnreel-bootstrapped" ]; then
  phase "bootstrap (debootstrap --variant=minbase trixie, from $debian_mirror)"
  chroot_remove
  logged debootstrap debootstrap --variant=minbase trixie "$root" "$debian_mirror"
  touch "$root/.dawnreel-bootstrapped"
else
  phase "bootstrap (the tree of an earlier run, $root)"
fi
debian_mirror_sources trixie >"$root/etc/apt/sources.list"
chroot_apt_lean
echo "   $(cat "$root/etc/debian_version" 2>/dev/null || echo '?') in $root"

phase "mount /proc, /sys, /dev, /dev/pts"
# (and shared memory of the tree's own, for the sound server's and X's clients)
chroot_mount_system
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

phase "copy the working tree to $src"
mkdir -p "$root$src"
# A build of an earlier run stays. When the working tree is as it was at the
# last copy (its commit, its changes and its new files alike), the copy and
# so that build stay as they are. Else every other file is copied anew,
# dated now (-m): the files keep no older date than what the earlier build
# made of them, so nothing generated from them (moc's output, say) is taken
# as newer.
copied="$(git rev-parse HEAD; git diff HEAD --binary; git ls-files -z --others --exclude-standard |
  xargs -0 -r sha1sum)"
copied=$(sha1sum <<<"$copied")
if [ "$(cat "$root$src/.copied" 2>/dev/null)" = "$copied" ]; then
  echo "   the working tree is as at the last copy: kept"
else
  find "$root$src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf --one-file-system {} +
  git ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --ignore-failed-read -cf - | tar -xmf - -C "$root$src"
  echo "$copied" >"$root$src/.copied"
fi

# Inside the tree: root, a clean environment, the copy as the folder. With
# isolated=1 the command runs in a network namespace of its own, so that the
# X displays, buses and sound servers of the suites (X and D-Bus also listen
# on abstract sockets, which a change of root does not separate) meet none
# of this machine's.
inside() {
  local isolated=$1
  shift
  local cmd=(chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb
             PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
             /bin/bash -c "cd $src && $*")
  if [ "$isolated" -eq 1 ]; then
    unshare --net -- /bin/sh -c 'ip link set lo up; exec "$@"' sh "${cmd[@]}"
  else
    "${cmd[@]}"
  fi
}

phase "install the dependencies (scripts/install-deps.sh)"
logged install-deps inside 0 scripts/install-deps.sh
inside 0 "dpkg-query -W -f='   \${Package} \${Version}\n' qt6-base-dev g++ cmake systemd libflac-dev libpulse-dev at-spi2-core python3-dbusmock 2>/dev/null || true"
if [ "$until_phase" = prepare ]; then exit 0; fi

phase "build (scripts/build.sh)"
logged build inside 1 scripts/build.sh
if grep -q 'Building CXX' "$dir/build.log"; then
  echo "   $(grep -c 'warning:' "$dir/build.log" || true) compiler warnings (build-debian13/build.log)"
else
  echo "   the build of an earlier run is up to date"
fi
if [ "$until_phase" = build ]; then exit 0; fi

phase "test (every suite, PipeWire with WirePlumber and pipewire-pulse on a null sink)"
# As scripts/test.sh, after its install and build, on Debian 13's desktop
# default sound server.
set +e
inside 1 "DAWNREEL_SOUND_SERVER=pipewire scripts/run-tests.sh" \
  2>&1 | tee "$dir/test.log" | grep --line-buffered -E '^sound server:|^ *[0-9]+/[0-9]+ Test|tests passed|Total Test time|The following tests|^\s+[0-9]+ - |^FAIL!'

status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "-- suites failed; their output is in $dir/test.log" >&2
fi

# The real desktops, GNOME Shell and KDE Plasma, in a step of their own: their
# packages are installed in this tree only.
phase "desktops (scripts/test-desktops.sh: GNOME Shell and KDE Plasma)"
set +e
logged desktops-install inside 0 scripts/test-desktops.sh install && cat "$dir/desktops-install.log"
desktops_status=$?
if [ "$desktops_status" -eq 0 ]; then
  inside 1 scripts/test-desktops.sh run 2>&1 | tee "$dir/desktops.log" |
    grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test|tests passed|^(PASS|FAIL!|SKIP|QINFO) |^   Loc:'
  desktops_status=${PIPESTATUS[0]}
fi
set -e
if [ "$desktops_status" -ne 0 ]; then
  echo "-- the desktops suite failed; its output is in $dir/desktops.log" >&2
fi

phase "package (scripts/package.sh)"
set +e
inside 1 scripts/package.sh 2>&1 | tee "$dir/package.log" | grep --line-buffered -E '^(package:| Depends:| Recommends:|the |package built)'
pkg_status=${PIPESTATUS[0]}
set -e
cp "$root$src"/build/dawnreel_*.deb "$dir/" 2>/dev/null || true
if [ "$pkg_status" -ne 0 ]; then
  echo "-- packaging failed; the end of $dir/package.log:" >&2
  tail -n 40 "$dir/package.log" >&2
fi

[ "$status" -eq 0 ] && [ "$desktops_status" -eq 0 ] && [ "$pkg_status" -eq 0 ]
