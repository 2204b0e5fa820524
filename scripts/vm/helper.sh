#!/usr/bin/env bash
# Runs as root inside the test machine (vmtest-helper.service). Reports what
# the kernel offers for sleeping and waking; in the mode "rtc" (kernel
# command line vmtest.mode=rtc) suspends the machine itself with an RTC
# alarm 30 s ahead and reports whether it came back by itself. Otherwise it
# answers the session's requests in /run/vmtest: moving the wake timer's unit
# files away and back, and at the end saving the journal and powering off.
set -u
req=/run/vmtest
say() { echo "vmtest-root: $(date -u +%T) $*" >/dev/ttyS0; }
kernel_facts() {
  say "power: state=[$(cat /sys/power/state)] mem_sleep=[$(cat /sys/power/mem_sleep 2>/dev/null)]"
  say "rtc: $(cat /sys/class/rtc/rtc0/name 2>/dev/null), wakealarm=[$(cat /sys/class/rtc/rtc0/wakealarm 2>/dev/null)], wakeup=$(cat /sys/class/rtc/rtc0/device/power/wakeup 2>/dev/null)"
  dmesg | grep -Ei 'ACPI: \(supports|PM: |rtc_cmos|rtc0|S3|wakeup' | grep -v 'nosave memory' |
    while IFS= read -r l; do say "dmesg: $l"; done
  say "polkit rules: $(ls /usr/share/polkit-1/rules.d/ /etc/polkit-1/rules.d/ 2>&1 | tr '\n' ' ')"
}
power_off() {
  journalctl -b --no-pager -o short-precise >/var/log/vmtest-journal.txt 2>&1
  sync
  say "powering off"
  systemctl poweroff
  sleep 60
  echo o >/proc/sysrq-trigger
}

kernel_facts
mode=$(sed -n 's/.*vmtest\.mode=\([a-z]*\).*/\1/p' /proc/cmdline)
if [ "$mode" = rtc ]; then
  # The kernel alone: an RTC alarm, then straight into S3.
  sleep 5
  before=$(date +%s)
  rtcwake -m no -s 30 2>&1 | while IFS= read -r l; do say "rtcwake: $l"; done
  say "wakealarm=$(cat /sys/class/rtc/rtc0/wakealarm) ($(date -u -d "@$(cat /sys/class/rtc/rtc0/wakealarm)" +%T)); SUSPEND: echo mem > /sys/power/state"
  if echo mem >/sys/power/state; then
    after=$(date +%s)
    say "RESUMED: back after $((after - before)) s (the alarm was 30 s ahead)"
  else
    say "FAIL: echo mem > /sys/power/state failed"
  fi
  dmesg | grep -Ei 'PM: |ACPI: PM|ACPI: Waking|rtc|Freezing|Restarting|suspend' | grep -v -e 'Lost .* RTC interrupts' -e 'callbacks suppressed' | tail -30 | while IFS= read -r l; do say "dmesg: $l"; done
  power_off
  exit 0
fi

# The lid: a virtual switch that logind watches like a laptop's.
if [ "$mode" = lid ]; then
  python3 /usr/local/lib/vmtest/lid.py 2>&1 | while IFS= read -r l; do say "$l"; done &
fi

# Whatever happens in the session, the machine ends within the hour.
deadline=$(( $(date +%s) + 3600 ))
away=/root/units-away
while [ "$(date +%s)" -lt "$deadline" ]; do
  if [ -e "$req/units-away" ] && [ ! -e "$req/units-away.done" ]; then
    mkdir -p "$away"
    mv /usr/lib/systemd/system/dawnreel-wake@.timer /usr/lib/systemd/system/dawnreel-wake@.service "$away"/
    systemctl daemon-reload
    say "the wake timer's unit files moved to $away, systemd reloaded"
    : >"$req/units-away.done"
  fi
  if [ -e "$req/units-back" ] && [ ! -e "$req/units-back.done" ]; then
    mv "$away"/dawnreel-wake@.* /usr/lib/systemd/system/
    systemctl daemon-reload
    say "the wake timer's unit files are back, systemd reloaded"
    : >"$req/units-back.done"
  fi
  if [ -e "$req/finish" ]; then break; fi
  sleep 1
done
[ -e "$req/finish" ] || say "FAIL: the session did not finish within the hour"
power_off
