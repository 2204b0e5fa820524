#!/usr/bin/env bash
# Runs as root inside the test machine (vmtest-helper.service). Reports what
# the kernel offers for sleeping and waking; in the mode "rtc" (kernel
# command line vmtest.mode=rtc) suspends the machine itself with an RTC
# alarm 30 s ahead and reports whether it came back by itself. Otherwise it
# answers the session's requests in /run/vmtest: the wake helper's alarm
# timer (its /proc entries are root's), the helper run by a user without a
# login session, and at the end saving the journal and powering off.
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
while [ "$(date +%s)" -lt "$deadline" ]; do
  if [ -e "$req/helper-timer" ] && [ ! -e "$req/helper-timer.done" ]; then
    # "pid seconds-left" of the helper's timerfd on CLOCK_REALTIME_ALARM.
    out=""
    for pid in $(pgrep -x dawnreel-wake); do
      for f in /proc/"$pid"/fdinfo/*; do
        if grep -q '^clockid: 8$' "$f" 2>/dev/null; then
          say "helper $pid $(tr '\n' ' ' <"$f")"
          out="$pid $(sed -n 's/^it_value: (\([0-9]*\), .*/\1/p' "$f")"
        fi
      done
    done
    echo "$out" >"$req/helper-timer.out"
    : >"$req/helper-timer.done"
  fi
  if [ -e "$req/helper-no-session" ] && [ ! -e "$req/helper-no-session.done" ]; then
    echo "$(( $(date +%s) + 600 ))" | runuser -u nobody -- /usr/libexec/dawnreel/dawnreel-wake \
      >"$req/helper-no-session.out" 2>&1
    say "the helper run by nobody (code $?): $(cat "$req/helper-no-session.out")"
    : >"$req/helper-no-session.done"
  fi
  if [ -e "$req/finish" ]; then break; fi
  sleep 1
done
[ -e "$req/finish" ] || say "FAIL: the session did not finish within the hour"
power_off
