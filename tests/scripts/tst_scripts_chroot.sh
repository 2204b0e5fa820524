#!/usr/bin/env bash
# scripts/lib/chroot.sh: a tree's mounts are undone on every way out of the
# script that made them and at the start after a run killed outright, and
# the tree is never removed while something is mounted in it. The tree's
# "machine directory" is a scratch folder on the same file system as the
# tree (so rm's --one-file-system alone would not spare it) with a marker
# file in it: the marker must outlive every case.
set -euo pipefail
lib=$(cd "$(dirname "$0")/../../scripts/lib" && pwd)/chroot.sh
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root (mount)"; exit 77; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tst-chroot.XXXXXX")
tree=$work/tree machine=$work/machine
cleanup() {
  findmnt -rn -o TARGET | awk -v r="$work/" 'index($0, r) == 1' | sort -r | xargs -r umount -l
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mkdir -p "$tree" "$machine"
echo keep >"$machine/marker"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mounted_in_tree() { findmnt -rn -o TARGET | awk -v r="$tree/" 'index($0, r) == 1' | grep -c . || true; }
check_machine() {
  if [ "$(cat "$machine/marker" 2>/dev/null)" != keep ]; then
    fail "$1: the machine directory's marker is gone"
    echo keep >"$machine/marker"
  fi
}

# A script that mounts the machine directory twice into the tree (one mount
# below the other, as /dev/pts below /dev), then ends in the way its
# argument names.
cat >"$work/case.sh" <<'SH'
set -euo pipefail
. "$1"
chroot_use "$2"
chroot_bind "$3" /dev
chroot_bind "$3" /dev/pts
chroot_at_exit "echo exit-status \$chroot_status >$4/status"
case "$5" in
  end) exit 0 ;;
  error) false ;;
  TERM | INT | HUP) kill -s "$5" $$; sleep 5 ;;
  wait) echo ready >"$4/ready"; exec sleep 60 ;;
esac
SH
run_case() { bash "$work/case.sh" "$lib" "$tree" "$machine" "$work" "$1"; }

# Every way out of the script leaves nothing mounted, with its status kept.
for row in "end 0" "error 1" "TERM 143" "INT 130" "HUP 129"; do
  read -r how want <<<"$row"
  rm -f "$work/status"
  run_case "$how" || true
  [ "$(mounted_in_tree)" -eq 0 ] || fail "$how: $(mounted_in_tree) mounts left in the tree"
  [ "$(cat "$work/status" 2>/dev/null)" = "exit-status $want" ] ||
    fail "$how: the hook saw '$(cat "$work/status" 2>/dev/null)', not exit-status $want"
  check_machine "$how"
done

# Killed outright while mounted, with a process left running inside the
# tree (changed root into it) and one outside whose folder is in a mount:
# the next start stops the first, undoes the mounts (the busy one lazily),
# and then the tree can be removed.
rm -f "$work/ready"
bash "$work/case.sh" "$lib" "$tree" "$machine" "$work" wait &
killed=$!
for _ in $(seq 1 100); do [ -e "$work/ready" ] && break; sleep 0.05; done
sleeper=$(command -v sleep)
for f in "$sleeper" $(ldd "$sleeper" | grep -o '/[^ ]*'); do mkdir -p "$tree$(dirname "$f")"; cp "$f" "$tree$f"; done
chroot "$tree" "$sleeper" 30 &
inside=$!
(cd "$tree/dev/pts" && exec sleep 30) &
busy=$!
kill -KILL "$killed"; wait "$killed" 2>/dev/null || true
[ "$(mounted_in_tree)" -eq 2 ] || fail "SIGKILL: expected the 2 mounts left behind, found $(mounted_in_tree)"
out=$(bash -c 'set -euo pipefail; . "$1"; chroot_use "$2"; chroot_remove' run "$lib" "$tree" 2>&1) ||
  fail "the start after SIGKILL failed: $out"
if kill -0 "$inside" 2>/dev/null; then fail "the process left inside the tree still runs"; kill "$inside"; fi
wait "$inside" 2>/dev/null || true
kill "$busy" 2>/dev/null; wait "$busy" 2>/dev/null || true
[[ "$out" == *"mounts of an earlier run"* ]] || fail "the start after SIGKILL did not say what it undid: $out"
[ ! -e "$tree" ] || fail "the tree was not removed once its mounts were undone"
check_machine SIGKILL

# A mount that is not this library's, made after the start: the removal
# refuses, says why, and leaves both the tree and the machine directory.
mkdir -p "$tree/dev"
set +e
out=$(bash -c 'set -euo pipefail; . "$1"; chroot_use "$2"; mount --bind "$3" "$2/dev"; chroot_remove; echo removed' \
  run "$lib" "$tree" "$machine" 2>&1)
rc=$?
set -e
[ "$rc" -ne 0 ] || fail "the removal under a mount did not fail"
[[ "$out" == *"not removing $tree"* && "$out" != *removed ]] || fail "the removal under a mount said: $out"
[ -d "$tree/dev" ] || fail "the tree was touched while something was mounted in it"
[ "$(mounted_in_tree)" -eq 0 ] || fail "the refused run left its mount"
check_machine refusal

# A findmnt that fails: what it could not list counts as mounted.
mkdir -p "$tree/dev" "$work/bin"
printf '#!/bin/sh\necho "findmnt: cannot read the mount table" >&2\nexit 1\n' >"$work/bin/findmnt"
chmod +x "$work/bin/findmnt"
set +e
out=$(PATH=$work/bin:$PATH bash -c 'set -euo pipefail; . "$1"; chroot_root=$(realpath "$2"); chroot_remove; echo removed' \
  run "$lib" "$tree" 2>&1)
rc=$?
set -e
if [ "$rc" -eq 0 ] || [[ "$out" != *"findmnt could not list"* ]]; then
  fail "the removal with a failing findmnt said ($rc): $out"
fi
[ -d "$tree/dev" ] || fail "the tree was removed though findmnt failed"
check_machine "failing findmnt"

if [ "$failures" -gt 0 ]; then echo "$failures failed"; exit 1; fi
echo "chroot library: every case passed"
