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
set -euo pipefail
cd "$(dirname "$0")/.."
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
mirror="" security=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  uris=$(awk -F': *' '$1 == "URIs" { print $2 }' "$f")
  for uri in $uris; do
    case "$uri" in
      */debian-security|*/debian-security/) security=${security:-${uri%/}} ;;
      */debian|*/debian/) mirror=${mirror:-${uri%/}} ;;
    esac
  done
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] || continue
  while read -r type uri _; do
    [ "$type" = deb ] || continue
    case "$uri" in
      */debian-security|*/debian-security/) security=${security:-${uri%/}} ;;
      */debian|*/debian/) mirror=${mirror:-${uri%/}} ;;
    esac
  done < <(sed 's/\[[^]]*\]//' "$f")
done
mirror=${mirror:-http://deb.debian.org/debian}
security=${security:-http://deb.debian.org/debian-security}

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

# Everything mounted inside the tree, deepest first.
mounts_below() {
  findmnt -rn -o TARGET | awk -v r="$root/" 'index($0 "/", r) == 1' | sort -r
}
unmount_all() {
  local m
  for m in $(mounts_below); do umount "$m" || umount -l "$m" || true; done
}
# The processes left running in the tree (the sound server, a bus), which
# would keep its mounts busy.
stop_inside() {
  local sig p pids
  for sig in TERM KILL; do
    pids=""
    for p in /proc/[0-9]*; do
      if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then pids+=" ${p#/proc/}"; fi
    done
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -"$sig" $pids 2>/dev/null || true
    sleep 1
  done
}
# The script's own output, for the last words of a run ended while a phase's
# output went to its log.
exec 3>&1 4>&2
finish() {
  local rc=$?
  exec 1>&3 2>&4
  stop_inside
  unmount_all
  phase ""
  echo "== Debian 13: times"
  local t
  for t in "${timings[@]}"; do echo "   $t"; done
  if [ "$rc" -eq 0 ]; then echo "== Debian 13: passed"; else echo "== Debian 13: FAILED ($rc)" >&2; fi
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A tree whose earlier run was killed may still have its mounts.
unmount_all
if [ -n "$(mounts_below)" ]; then
  echo "cannot unmount what is mounted in $root" >&2
  exit 1
fi

if [ ! -e "$root/.dawnreel-bootstrapped" ]; then
  phase "bootstrap (debootstrap --variant=minbase trixie, from $mirror)"
  rm -rf --one-file-system "$root"
  logged debootstrap debootstrap --variant=minbase trixie "$root" "$mirror"
  cat > "$root/etc/apt/sources.list" <<EOF
deb $mirror trixie main
deb $mirror trixie-updates main
deb $security trixie-security main
EOF
  touch "$root/.dawnreel-bootstrapped"
else
  phase "bootstrap (the tree of an earlier run, $root)"
fi
echo "   $(cat "$root/etc/debian_version" 2>/dev/null || echo '?') in $root"

phase "mount /proc, /sys, /dev, /dev/pts"
for m in proc sys dev dev/pts; do
  mount --bind "/$m" "$root/$m"
  mount --make-rslave "$root/$m"
done
# Shared memory of the tree's own (the sound server's and X's clients').
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

phase "copy the working tree to $src"
mkdir -p "$root$src"
# A build of an earlier run stays; every other file is copied anew, dated
# now (-m): the files keep no older date than what the earlier build made of
# them, so nothing generated from them (moc's output, say) is taken as newer.
find "$root$src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf --one-file-system {} +
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - | tar -xmf - -C "$root$src"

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

phase "build (scripts/build.sh)"
logged build inside 1 scripts/build.sh
echo "   $(grep -c 'warning:' "$dir/build.log" || true) compiler warnings (build-debian13/build.log)"

phase "test (every suite, a sound server on a null sink)"
# As scripts/test.sh, after its install and build.
set +e
inside 1 "scripts/start-pulseaudio.sh && export DAWNREEL_REQUIRE_AUDIO=1 DAWNREEL_REQUIRE_X=1 && cd build && ctest --output-on-failure --timeout 900" \
  2>&1 | tee "$dir/test.log" | grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test|tests passed|Total Test time|The following tests|^\s+[0-9]+ - |^FAIL!'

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
