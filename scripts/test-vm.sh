#!/usr/bin/env bash
# The wake-up on the real stack: a Debian 12 machine under QEMU (software
# emulation, S3 enabled) with real systemd and logind and the package that
# scripts/package.sh builds. tty1 logs an unprivileged user in by itself; in
# that session Dawnreel runs under Xvfb with a null sink, an alarm is typed
# for a few minutes ahead, the wake helper's alarm timer is checked, the
# machine is suspended, and it must wake by itself from that timer and ring
# the alarm; then a second alarm's program is killed with SIGKILL, its helper
# must end with it, and the next suspend must last until this script wakes
# the machine from QEMU's monitor (scripts/vm/session.sh).
#
#   scripts/test-vm.sh            the whole run
#   scripts/test-vm.sh --rtc-only the kernel alone: an RTC alarm 30 s ahead,
#                                 echo mem > /sys/power/state, back by itself?
#   scripts/test-vm.sh --lid      a virtual lid switch (uinput, SW_LID) is
#                                 closed instead of systemctl suspend and stays
#                                 closed: the alarm must ring all the same
#   scripts/test-vm.sh --prepare  the root tree alone (debootstrap and its
#                                 packages), for a later run; .ci/run has it
#                                 made while the Debian 12 build runs
#
# Everything it makes stays in build-vm/: the root tree (kept between runs and
# rebuilt when its package list changes), the disk image, serial.log (each
# line with the host's UTC time) and journal.txt (the guest's journal).
# Needs root (debootstrap, chroot) and the project configured in build/
# (scripts/build.sh). Takes about 8 minutes on two cores without KVM once its
# root tree is made, about 13 with the root tree.
set -euo pipefail
{ # read whole before it runs, so that an edit during a run cannot derail it
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then exec sudo "$0" "$@"; fi
mode=alarm
case "${1:-}" in
  "") ;;
  --rtc-only) mode=rtc ;;
  --lid) mode=lid ;;
  --prepare) mode=prepare ;;
  *) echo "usage: $0 [--rtc-only | --lid | --prepare]" >&2; exit 2 ;;
esac
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
top=$PWD
vm=$top/build-vm
root=$vm/rootfs
user=sleeper
mkdir -p "$vm"
# shellcheck source=scripts/lib/chroot.sh
. scripts/lib/chroot.sh
# A QEMU that a killed earlier run left running still has the disk image
# open: the pid file QEMU wrote names it (when that process's command line
# has this image, it is that QEMU), and it is ended before anything is made
# anew; it is ended on every way out of a run too.
qemu_pidfile=$vm/qemu.pid
stop_qemu() {
  local pid cmdline _
  pid=$(cat "$qemu_pidfile" 2>/dev/null) || return 0
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)
  if [ -n "$pid" ] && [[ "$cmdline" == *"$vm/disk.img"* ]]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$qemu_pidfile"
}
chroot_at_exit stop_qemu
chroot_use "$root"
stop_qemu

started=$(date +%s)
phase_start=$started
phase_name=""
timings=()
phase() {
  local now; now=$(date +%s)
  if [ -n "$phase_name" ]; then timings+=("$phase_name: $((now - phase_start)) s"); fi
  phase_name=$1; phase_start=$now
  [ -z "$1" ] || echo "== $(date -u +%T) $1"
}

phase "tools"
need=()
for p in debootstrap qemu-system-x86 qemu-utils e2fsprogs python3; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${need[@]}"
fi

deb=""
if [ "$mode" != rtc ] && [ "$mode" != prepare ]; then # the kernel-only check needs no package
  phase "package"
  if [ ! -f build/CMakeCache.txt ]; then scripts/build.sh; fi
  rm -f build/dawnreel_*.deb
  (cd build && cpack -G DEB >/dev/null)
  deb=$(ls build/dawnreel_*.deb)
  echo "package: $deb"
fi

# ---- The root tree ----------------------------------------------------------
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }

packages="systemd systemd-sysv udev dbus dbus-user-session libpam-systemd polkitd linux-image-amd64
  initramfs-tools kmod procps util-linux-extra python3 pulseaudio pulseaudio-utils xvfb xdotool
  imagemagick fonts-liberation fonts-dejavu-core python3-evdev"
# The Debian mirror this machine installs from (apt's sources).
# shellcheck source=scripts/lib/debian-mirror.sh
. scripts/lib/debian-mirror.sh
debian_mirror_find
want="$(echo $packages) from $debian_mirror" # one line
if [ "$(cat "$root/.vmtest-packages" 2>/dev/null)" != "$want" ]; then
  if [ "$(cat "$root/.vmtest-base" 2>/dev/null)" != "bookworm from $debian_mirror" ]; then
    phase "root tree: debootstrap (from $debian_mirror)"
    chroot_remove
    debootstrap --variant=minbase bookworm "$root" "$debian_mirror" >"$vm/debootstrap.log" 2>&1 ||
      { tail -20 "$vm/debootstrap.log"; exit 1; }
    echo "bookworm from $debian_mirror" >"$root/.vmtest-base"
  fi
  phase "root tree: packages"
  debian_mirror_sources bookworm >"$root/etc/apt/sources.list"
  chroot_apt_lean
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"; chmod +x "$root/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  chroot_mount_system
  in_root apt-get update -q
  # shellcheck disable=SC2086
  in_root apt-get install -y -q --no-install-recommends $packages >"$vm/packages.log" 2>&1 ||
    { tail -30 "$vm/packages.log"; exit 1; }
  chroot_unmount_all
  echo "$want" >"$root/.vmtest-packages"
fi
if [ "$mode" = prepare ]; then
  phase ""
  printf 'timings: %s\n' "${timings[@]}"
  echo "the root tree is ready: $root"
  exit 0
fi

phase "root tree: the package and the test's own files"
cp /etc/resolv.conf "$root/etc/resolv.conf"
chroot_mount_system
if [ -n "$deb" ]; then
  cp "$deb" "$root/tmp/dawnreel.deb"
  in_root apt-get install -y -q --no-install-recommends --reinstall /tmp/dawnreel.deb >"$vm/install.log" 2>&1 ||
    { tail -30 "$vm/install.log"; exit 1; }
  rm -f "$root/tmp/dawnreel.deb"
fi
in_root dpkg-query -W dawnreel polkitd systemd linux-image-amd64 pulseaudio || true
# The user may read the system journal (the group grants nothing else).
in_root id "$user" >/dev/null 2>&1 || in_root useradd -m -s /bin/bash "$user"
in_root usermod -aG systemd-journal "$user"
chroot_unmount_all

echo vmtest >"$root/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 vmtest\n' >"$root/etc/hosts"
echo "/dev/vda / ext4 defaults 0 1" >"$root/etc/fstab"
ln -sf /usr/share/zoneinfo/Etc/UTC "$root/etc/localtime"
rm -f "$root/usr/sbin/policy-rc.d"
# tty1 logs the user in by itself: a local session on seat0, active while
# tty1 is the foreground console, which it is from boot.
mkdir -p "$root/etc/systemd/system/getty@tty1.service.d"
cat >"$root/etc/systemd/system/getty@tty1.service.d/autologin.conf" <<EOF
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin $user --noclear %I \$TERM
EOF
# The serial line is for output only; journald forwards notices to it.
systemctl --root="$root" mask serial-getty@ttyS0.service >/dev/null
systemctl --root="$root" --global mask pulseaudio.socket pulseaudio.service >/dev/null
mkdir -p "$root/etc/systemd/journald.conf.d"
printf '[Journal]\nForwardToConsole=yes\nTTYPath=/dev/ttyS0\nMaxLevelConsole=notice\n' \
  >"$root/etc/systemd/journald.conf.d/vmtest.conf"
echo "d /run/vmtest 0770 root $user -" >"$root/etc/tmpfiles.d/vmtest.conf"
mkdir -p "$root/usr/local/lib/vmtest"
cp scripts/vm/*.sh scripts/vm/*.py "$root/usr/local/lib/vmtest/"
chmod 755 "$root/usr/local/lib/vmtest/"*
cat >"$root/etc/systemd/system/vmtest-helper.service" <<'EOF'
[Unit]
Description=Dawnreel VM test: root's side
After=systemd-tmpfiles-setup.service

[Service]
ExecStart=/usr/local/lib/vmtest/helper.sh

[Install]
WantedBy=multi-user.target
EOF
systemctl --root="$root" enable vmtest-helper.service >/dev/null 2>&1
home="$root/home/$user"
cp "$root/etc/skel/.profile" "$home/.profile"
cat >>"$home/.profile" <<'EOF'

# The VM test's session (once, on tty1, not in the kernel-only mode).
if [ "$(tty)" = /dev/tty1 ] && [ ! -e /run/vmtest/started ] && ! grep -q 'vmtest.mode=rtc' /proc/cmdline; then
  : >/run/vmtest/started
  exec /usr/local/lib/vmtest/session.sh
fi
EOF
# A disc of steady tones (track k as the tests' tone discs: 330, 410, 520 Hz).
mkdir -p "$home/tones"
python3 - "$home/tones" <<'PY'
import math, struct, sys
out = sys.argv[1]
freqs, seconds = [330, 410, 520], 90
cue = ['FILE "tones.bin" BINARY']
with open(out + "/tones.bin", "wb") as f:
    for k, hz in enumerate(freqs):
        one = b"".join(struct.pack("<hh", v, v) for v in
                       (int(round(12000 * math.sin(2 * math.pi * hz * i / 44100))) for i in range(44100)))
        cue += ["  TRACK %02d AUDIO" % (k + 1), "    INDEX 01 %02d:%02d:00" % divmod(k * seconds, 60)]
        f.write(one * seconds)
open(out + "/tones.cue", "w").write("\n".join(cue) + "\n")
PY
uid=$(awk -F: -v u="$user" '$1 == u { print $3 ":" $4 }' "$root/etc/passwd")
chown -R "$uid" "$home"
rm -f "$root/var/log/vmtest-journal.txt" "$root/var/lib/vmtest-transient-ran"
cp -L "$root/vmlinuz" "$vm/vmlinuz"
cp -L "$root/initrd.img" "$vm/initrd.img"

phase "disk image"
size=$(( $(du -sm "$root" | cut -f1) + 1024 ))
rm -f "$vm/disk.img"
mkfs.ext4 -q -F -L vmtest -d "$root" "$vm/disk.img" "${size}M"
echo "disk image: $size MB"

# ---- The run ------------------------------------------------------------------
phase "boot and run ($mode)"
mon=$vm/monitor.sock
serial=$vm/serial.log
rm -f "$mon" "$serial"
hmp() { # one command on QEMU's human monitor; prints its answer
  python3 - "$mon" "$1" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(2)
def read():
    data = b""
    try:
        while not data.endswith(b"(qemu) "):
            data += s.recv(4096)
    except socket.timeout:
        pass
    return data.decode(errors="replace")
read()
s.sendall(sys.argv[2].encode() + b"\n")
print(read().replace("(qemu) ", "").replace("\r", "").strip().split("\n", 1)[-1])
PY
}
stamp() { while IFS= read -r line; do printf '%(%H:%M:%S)T %s\n' -1 "${line%$'\r'}"; done; }
qemu-system-x86_64 -machine pc -accel tcg -cpu max -smp 2 -m 2048 \
  -global PIIX4_PM.disable_s3=0 \
  -kernel "$vm/vmlinuz" -initrd "$vm/initrd.img" \
  -append "root=/dev/vda rw console=tty1 console=ttyS0,115200 mem_sleep_default=deep no_console_suspend loglevel=7 vmtest.mode=$mode" \
  -drive file="$vm/disk.img",format=raw,if=virtio \
  -nic none -display none -vga std -serial stdio -no-reboot \
  -monitor unix:"$mon",server=on,wait=off -pidfile "$qemu_pidfile" </dev/null 2>&1 | stamp >"$serial" &
qemu_pid=""
for _ in $(seq 1 40); do
  qemu_pid=$(cat "$qemu_pidfile" 2>/dev/null || true)
  [ -z "$qemu_pid" ] || break
  sleep 0.25
done
if [ -z "$qemu_pid" ]; then echo "QEMU did not start (no $qemu_pidfile); its output: $serial" >&2; exit 1; fi
echo "qemu $qemu_pid; serial console in $serial"

# Watch the serial log. A machine asleep long after it should have woken is
# woken from QEMU's monitor for the diagnosis only: that run has failed.
if [ "$mode" = rtc ]; then run_limit=900 wait_for_wake=150; else run_limit=2700 wait_for_wake=360; fi
limit=$(( $(date +%s) + run_limit ))
asleep_since=0 forced=0 host_wakes=0
# A suspend that nothing may end (the guest says so with a HOST-WAKE line) is
# ended from the monitor after this long: well past the wake moment of the
# alarm whose program was killed.
host_wake_after=240
shown=0
while kill -0 "$qemu_pid" 2>/dev/null; do
  sleep 5
  lines=$(wc -l <"$serial")
  if [ "$lines" -gt "$shown" ]; then
    sed -n "$((shown + 1)),${lines}p" "$serial" | grep -E 'vmtest|PM: suspend|ACPI: PM|Reached target|login:|Kernel panic' || true
    shown=$lines
  fi
  # The kernel's own lines (not the copies the helper prints later).
  entries=$(grep -cE '^[0-9:]+ \[ *[0-9.]+\] PM: suspend entry' "$serial" || true)
  exits=$(grep -cE '^[0-9:]+ \[ *[0-9.]+\] PM: suspend exit' "$serial" || true)
  if [ "$entries" -le "$exits" ]; then
    asleep_since=0
  elif [ "$asleep_since" -eq 0 ]; then
    asleep_since=$(date +%s)
  elif [ "$(grep -c 'vmtest.*HOST-WAKE:' "$serial" || true)" -gt "$host_wakes" ] &&
       [ $(( $(date +%s) - asleep_since )) -gt "$host_wake_after" ]; then
    echo "$(date -u +%T) asleep $host_wake_after s as it should be; system_wakeup from the monitor"
    hmp system_wakeup >/dev/null
    host_wakes=$((host_wakes + 1)) asleep_since=0
  elif [ $(( $(date +%s) - asleep_since )) -gt "$wait_for_wake" ]; then
    echo "$(date -u +%T) DIAGNOSIS: still asleep $wait_for_wake s after suspend entry $entries; QEMU: $(hmp 'info status')"
    echo "$(date -u +%T) DIAGNOSIS: system_wakeup from the monitor (not a wake by the timer)"
    hmp system_wakeup >/dev/null
    forced=$((forced + 1)) asleep_since=0
  fi
  if [ "$(date +%s)" -gt "$limit" ]; then
    echo "the machine did not finish in time; stopping it" >&2
    hmp quit >/dev/null || kill "$qemu_pid"
    break
  fi
done
wait || true
qemu_pid=""
sed -n "$((shown + 1)),\$p" "$serial" | grep -E 'vmtest|PM: suspend|ACPI: PM' || true

phase "results"
debugfs -R "dump /var/log/vmtest-journal.txt $vm/journal.txt" "$vm/disk.img" >/dev/null 2>&1 || true
debugfs -R "dump /home/$user/armed.png $vm/armed.png" "$vm/disk.img" >/dev/null 2>&1 || true
[ -s "$vm/journal.txt" ] && echo "the guest's journal: $vm/journal.txt"
[ -s "$vm/armed.png" ] && echo "the screen once the alarm was set: $vm/armed.png"
if [ -s "$vm/journal.txt" ]; then
  echo "from the guest's journal:"
  grep -E 'dawnreel-wake|will suspend|Entering sleep|returned from sleep|PM: suspend|Authentication Agent|polkitd.*rules' \
    "$vm/journal.txt" | grep -v ' vmtest\[' || true
fi
phase ""
printf 'timings: %s\n' "${timings[@]}"
echo "total: $(( $(date +%s) - started )) s"
if [ "$forced" -gt 0 ]; then echo "FAILED: the machine did not wake by itself ($forced times woken from the monitor)" >&2; exit 1; fi
if [ "$mode" = rtc ]; then
  if grep -q 'vmtest-root: .* RESUMED' "$serial"; then echo "the machine woke by itself from its RTC alarm"; exit 0; fi
  echo "FAILED: no resume seen" >&2; exit 1
fi
grep -E 'vmtest.* (PASS|FAIL) ' "$serial" | sed 's/^[0-9:]* //' || true
if grep -q 'RESULT PASS' "$serial"; then echo "the VM test passed"; exit 0; fi
echo "FAILED: see $serial" >&2
exit 1
}
