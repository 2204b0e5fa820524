# shellcheck shell=bash
# A root tree to change root into, kept harmless to the machine that holds
# it. A bind mount of /dev in the tree is the machine's own /dev: a removal
# of the tree that walks into it deletes the machine's devices. So
#   - what is mounted in the tree is undone on every way out of the script
#     (its end, an error under set -e, Ctrl-C, SIGTERM, SIGHUP);
#   - what an earlier run killed outright (SIGKILL) left mounted there is
#     found with findmnt and undone when the next run starts;
#   - the tree is removed only once findmnt shows nothing mounted below it,
#     and then with --one-file-system.
#
#   . scripts/lib/chroot.sh
#   chroot_use DIR        the tree (it need not exist yet): stops what an
#                         earlier run left running in it, undoes its mounts
#                         and sets the traps. Call it once, before mounting.
#   chroot_at_exit CMD    runs CMD on the way out, after the unmounting;
#                         $chroot_status is the script's exit status then
#   chroot_mount_system   /proc, /sys, /dev and /dev/pts of the machine, and
#                         a /dev/shm of the tree's own
#   chroot_bind SRC DIR   SRC bind-mounted on DIR inside the tree
#   chroot_unmount_all    stops the tree's processes, undoes its mounts
#   chroot_remove         removes the tree, or refuses and says why
#   chroot_apt_lean       the tree's apt keeps no package it downloaded, and
#                         what debootstrap left in its cache goes: a tree
#                         then takes no more disk than what it has installed
#   chroot_mounts_below   prints what is mounted in the tree, deepest first

chroot_root=""
chroot_mounted=()
chroot_exit_hooks=()
chroot_status=0

chroot_use() {
  chroot_root=$(realpath -m -- "$1")
  # findmnt escapes blanks and backslashes in the paths it prints: a tree
  # whose path has them would not be recognised below.
  case "$chroot_root" in
    / | *[[:space:]\\]*)
      echo "chroot: refusing the tree '$chroot_root' (the root, or a path with blanks or backslashes)" >&2
      exit 1 ;;
  esac
  trap _chroot_exit EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  local left
  left=$(chroot_pids_inside)
  if [ -n "$left" ]; then
    echo "chroot: stopping what an earlier run left running in $chroot_root (pid ${left//$'\n'/ })" >&2
  fi
  if [ -n "$(chroot_mounts_below)" ]; then
    echo "chroot: $chroot_root still has mounts of an earlier run; undoing them:" >&2
    chroot_mounts_below | sed 's/^/  /' >&2
  fi
  chroot_unmount_all || exit 1
}

chroot_at_exit() { chroot_exit_hooks+=("$*"); }

# Fails when findmnt does: a check that cannot see the mounts sees none.
chroot_mounts_below() {
  local -
  set -o pipefail
  findmnt -rn -o TARGET | awk -v r="$chroot_root" '$0 == r || index($0, r "/") == 1' | sort -r
}

# The processes whose root is the tree or inside it (a sound server, a bus,
# an apt left by a killed run): they keep the tree's mounts busy.
# (find fails on a process that ends while it looks: under pipefail that
# would fail the caller.)
chroot_pids_inside() {
  { find /proc -mindepth 2 -maxdepth 2 -name root -printf '%l %h\n' 2>/dev/null || true; } |
    awk -v r="$chroot_root" '($1 == r || index($1, r "/") == 1) && $2 ~ /^\/proc\/[0-9]+$/ { print substr($2, 7) }'
}

chroot_stop_inside() {
  local sig pids _
  for sig in TERM KILL; do
    pids=$(chroot_pids_inside)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -"$sig" $pids 2>/dev/null || true
    for _ in $(seq 1 20); do
      [ -n "$(chroot_pids_inside)" ] || return 0
      sleep 0.25
    done
  done
  echo "chroot: processes still running in $chroot_root: $(chroot_pids_inside | tr '\n' ' ')" >&2
}

chroot_unmount_all() {
  [ -n "$chroot_root" ] || return 0
  local m _
  chroot_stop_inside
  # What this run mounted, last first; then whatever else findmnt shows
  # there (an earlier run's, or debootstrap's own /proc and /sys).
  for ((m = ${#chroot_mounted[@]} - 1; m >= 0; m--)); do
    if mountpoint -q "${chroot_mounted[$m]}"; then
      umount "${chroot_mounted[$m]}" 2>/dev/null || umount -l "${chroot_mounted[$m]}" || true
    fi
  done
  chroot_mounted=()
  for _ in 1 2 3; do
    [ -n "$(chroot_mounts_below)" ] || return 0
    for m in $(chroot_mounts_below); do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  done
  [ -n "$(chroot_mounts_below)" ] || return 0
  echo "chroot: cannot unmount what is mounted in $chroot_root:" >&2
  chroot_mounts_below | sed 's/^/  /' >&2
  return 1
}

# A bind mount made a slave: what is mounted or unmounted below it in the
# tree (the tree's own /dev/shm) does not reach the machine's directory.
chroot_bind() {
  local dest=$chroot_root/${2#/}
  mkdir -p "$dest"
  mount --bind "$1" "$dest"
  chroot_mounted+=("$dest")
  mount --make-rslave "$dest"
}

chroot_mount_system() {
  local m
  for m in proc sys dev dev/pts; do chroot_bind "/$m" "/$m"; done
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$chroot_root/dev/shm"
  chroot_mounted+=("$chroot_root/dev/shm")
}

chroot_apt_lean() {
  mkdir -p "$chroot_root/etc/apt/apt.conf.d"
  printf '%s\n' 'APT::Keep-Downloaded-Packages "false";' \
    'Binary::apt-get::APT::Keep-Downloaded-Packages "false";' \
    >"$chroot_root/etc/apt/apt.conf.d/90dawnreel-keep-no-packages"
  find "$chroot_root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -delete 2>/dev/null || true
  rm -f "$chroot_root"/var/cache/apt/*.bin
}

chroot_remove() {
  [ -e "$chroot_root" ] || return 0
  local below m
  if ! below=$(chroot_mounts_below); then
    echo "chroot: not removing $chroot_root: findmnt could not list what is mounted" >&2
    return 1
  fi
  if [ -n "$below" ]; then
    echo "chroot: not removing $chroot_root: something is still mounted below it:" >&2
    for m in $below; do echo "  $m"; done >&2
    echo "chroot: unmount it (umount -R), then run again" >&2
    return 1
  fi
  rm -rf --one-file-system -- "$chroot_root"
}

_chroot_exit() {
  chroot_status=$?
  set +e
  local hook
  if ! chroot_unmount_all && [ "$chroot_status" -eq 0 ]; then chroot_status=1; fi
  for hook in "${chroot_exit_hooks[@]}"; do eval "$hook"; done
  exit "$chroot_status"
}
