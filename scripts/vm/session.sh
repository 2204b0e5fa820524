#!/usr/bin/env bash
# Runs inside the test machine, in the session that the autologin on tty1
# opens for the unprivileged user: Dawnreel under Xvfb with a null sink, an
# alarm typed for a few minutes ahead, the wake helper's alarm timer checked,
# a suspend, the wake by that timer and the alarm heard; then a second alarm
# whose program is killed with SIGKILL: its helper must end with it and
# nothing may wake the next suspend (the host wakes the machine from QEMU's
# monitor). Every step is a line "vmtest: HH:MM:SS ..." in the journal, which
# forwards it to the serial console. Ends by asking the root helper to power
# the machine off.
set -u
req=/run/vmtest
# "alarm": systemctl suspend, then the polkit rule; "lid": the virtual lid
# is closed instead and stays closed through the wake-up.
mode=$(sed -n 's/.*vmtest\.mode=\([a-z]*\).*/\1/p' /proc/cmdline)
failures=0
say() { logger -p user.notice -t vmtest "$(date -u +%T) $*"; }
pass() { say "PASS $*"; }
fail() { say "FAIL $*"; failures=$((failures + 1)); }
check() { # check "what" command...: PASS when the command succeeds
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
  if [ "$failures" -eq 0 ]; then say "RESULT PASS"; else say "RESULT FAIL ($failures failed)"; fi
  : > "$req/finish"
  sleep infinity
}
# Waits for a root helper's answer to the request $1.
ask_root() {
  : > "$req/$1"
  for _ in $(seq 1 120); do
    if [ -e "$req/$1.done" ]; then return 0; fi
    sleep 1
  done
  fail "the root helper did not answer $1"
  return 1
}
journal_lines() { # journal_lines SINCE-EPOCH REGEX: matching journal lines, each as a step line
  journalctl -b --no-pager -o short-precise --since "@$1" 2>/dev/null | grep -E "$2" | grep -v ' vmtest\[' |
    while IFS= read -r line; do say "journal: $line"; done
}

say "session: tty $(tty), session ${XDG_SESSION_ID:-none}, user $(id -un) ($(id -u))"
props=$(loginctl show-session "${XDG_SESSION_ID:-}" -p Active -p Remote -p Type -p Class -p Seat -p VTNr 2>&1 | tr '\n' ' ')
say "logind: $props"
check "the session is local and active" grep -q 'Active=yes' <<<"$props"
check "the session is not remote" grep -q 'Remote=no' <<<"$props"
# The package as installed (over an earlier one that shipped a polkit rule
# and system units, when the tree had it): one capability, on the helper.
helper=/usr/libexec/dawnreel/dawnreel-wake
getcap=/usr/sbin/getcap # libcap2-bin's, outside a user's PATH
say "getcap: $($getcap "$helper" /usr/bin/dawnreel 2>&1 | tr '\n' ';')"
check "getcap shows cap_wake_alarm=ep on $helper" bash -c "$getcap '$helper' | grep -qE ' cap_wake_alarm=ep\$'"
check "getcap shows nothing on /usr/bin/dawnreel" test -z "$($getcap /usr/bin/dawnreel 2>&1)"
rules=$(ls /usr/share/polkit-1/rules.d/ /etc/polkit-1/rules.d/ 2>/dev/null | grep -i dawnreel || true)
check "no polkit rule of Dawnreel on the system" test -z "$rules"
units="$(find /usr/lib/systemd /lib/systemd /etc/systemd -name 'dawnreel-wake*' 2>/dev/null) $(systemctl list-units --all --no-legend 'dawnreel-wake*' 2>/dev/null)"
check "no dawnreel-wake unit on the system" test -z "$(echo $units)"

# Sound: a null sink of the session's own server; its monitor is what we hear.
pulseaudio --daemonize=yes --exit-idle-time=-1 --no-cpu-limit -n \
  --load="module-null-sink sink_name=null" --load="module-native-protocol-unix" \
  --log-target=file:"$HOME/pulse.log"
for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.2; done
pactl set-default-sink null
pactl set-sink-volume null 100%
pactl set-sink-mute null 0
say "sound: $(pactl info | grep -E 'Server String|Default Sink' | tr '\n' ' ')"

# The demo disc as the package writes it; the alarm itself plays a disc of
# steady tones (track 2: 410 Hz), which the recording can be checked against.
mkdir -p "$HOME/demo"
check "the package's demo disc writer wrote demo.cue" \
  bash -c "dawnreel-mkdemodisc '$HOME/demo' && test -s '$HOME/demo/demo.cue'"
check "the tone disc is there" test -s "$HOME/tones/tones.cue"

Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >"$HOME/xvfb.log" 2>&1 &
export DISPLAY=:7
for _ in $(seq 1 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.3; done
# start_dawnreel LOG: the program on the tone disc, its output in LOG; $app
# is its process, $win its window once it shows (empty after 150 s without).
start_dawnreel() {
  DAWNREEL_CD_DEVICE="$HOME/tones/tones.cue" QT_QPA_PLATFORM=xcb dawnreel >"$1" 2>&1 &
  app=$!
  win=""
  for _ in $(seq 1 300); do
    win=$(xdotool search --name '^Welcome to the Dawnreel 4\.0' 2>/dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.5
  done
}
start_dawnreel "$HOME/dawnreel.log"
if [ -z "$win" ]; then
  fail "Dawnreel's window did not show: $(tail -5 "$HOME/dawnreel.log" | tr '\n' ' ')"
  finish
fi
pass "Dawnreel shows its window ($win)"
sleep 3

# The alarm: the first full minute at least 5 minutes ahead, typed as a user
# types it: the wake-up track, the hour (1-12), minute and second boxes, AM or
# PM, then Set Alarm. A two-digit number goes in as its first digit (which
# moves the focus on), a step back to the box, and its second digit.
now=$(date +%s)
alarm=$(( (now + 300 + 59) / 60 * 60 ))
hour24=$(date -u -d "@$alarm" +%-H)
minute=$(date -u -d "@$alarm" +%-M)
hour12=$(( hour24 % 12 )); [ "$hour12" -eq 0 ] && hour12=12
say "alarm: $(date -u -d "@$alarm" '+%H:%M:%S') UTC (epoch $alarm), typed as $hour12:$(printf %02d "$minute"):00 $([ "$hour24" -ge 12 ] && echo PM || echo AM)"
key() { xdotool key "$1"; sleep 0.6; }
number() { # a box's number; the focus then moves on to the next box
  local n=$1
  if [ "${#n}" -eq 1 ]; then key "$n"; return; fi
  key "${n:0:1}"
  key shift+Tab; key End
  key "${n:1:1}"
}
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
sleep 1
key 2                # the wake-up track
number "$hour12"
number "$minute"
key 0                # the second
if [ "$hour24" -ge 12 ]; then am_pm=PM; else am_pm=AM; fi
"$(dirname "$0")/setalarm.sh" "$win" "$am_pm"
armed_at=$(date +%s)
import -window root "$HOME/armed.png" 2>/dev/null

# The wake helper: started by Dawnreel, holding the kernel's alarm timer
# (clockid 8, CLOCK_REALTIME_ALARM) at the alarm less 60 s. Its /proc entries
# are root's (a program with capabilities can't be looked into), so root
# reads them.
wake=$((alarm - 60))
helper_timer() { # "pid it_value-seconds", read by root; empty when no helper holds one
  rm -f "$req/helper-timer" "$req/helper-timer.done" "$req/helper-timer.out"
  ask_root helper-timer >/dev/null || return
  cat "$req/helper-timer.out"
}
for _ in $(seq 1 30); do pgrep -x dawnreel-wake >/dev/null && break; sleep 1; done
sleep 2
timer=$(helper_timer)
say "helper: $(pgrep -a -x dawnreel-wake | tr '\n' ';') timer: $timer (now $(date +%s), wake $wake)"
left=$(awk '{print $2}' <<<"$timer")
check "the helper holds an alarm timer at the alarm less 60 s ($left s left at $(date +%s))" \
  test -n "$left" -a "$(( $(date +%s) + ${left:-0} - wake ))" -ge -2 -a "$(( $(date +%s) + ${left:-0} - wake ))" -le 2
journal_lines "$((armed_at - 60))" 'dawnreel-wake|Dawnreel'
grep -v '^$' "$HOME/dawnreel.log" | tail -5 | while IFS= read -r l; do say "dawnreel: $l"; done
say "inhibitors: $(systemd-inhibit --list --no-pager 2>&1 | grep -i dawnreel | tr -s ' ' | tr '\n' ';')"

# The suspend, well before the alarm's last 90 seconds.
if [ "$(date +%s)" -gt $((alarm - 120)) ]; then
  fail "too late for the suspend: $(( alarm - $(date +%s) )) s to the alarm"
  finish
fi
say "rtc before the suspend: wakealarm=$(cat /sys/class/rtc/rtc0/wakealarm 2>/dev/null) mem_sleep=$(cat /sys/power/mem_sleep)"
# await_resume UNTIL: waits for the wall clock to jump over a sleep (more
# than 15 s between two of its seconds), up to the moment UNTIL. $resumed is
# the first second after the sleep (0 when none was seen), $last the last
# one before it.
await_resume() {
  resumed=0
  last=$(date +%s)
  until [ "$(date +%s)" -ge "$1" ]; do
    sleep 1
    local t
    t=$(date +%s)
    if [ $((t - last)) -gt 15 ]; then resumed=$t; break; fi
    last=$t
  done
}
suspend_at=$(date +%s)
if [ "$mode" = lid ]; then
  say "SUSPEND: the lid closed at $(date -u +%T), $(( alarm - suspend_at )) s before the alarm, the timer due at $(date -u -d "@$wake" +%T)"
  ask_root lid-close
else
  say "SUSPEND: systemctl suspend at $(date -u +%T), $(( alarm - suspend_at )) s before the alarm, the timer due at $(date -u -d "@$wake" +%T)"
  if ! out=$(systemctl --no-ask-password suspend 2>&1); then fail "systemctl suspend: $out"; fi
fi

# Back: the wall clock jumps over the time asleep.
await_resume $((alarm + 30))
if [ "$resumed" -eq 0 ]; then
  fail "no sleep was seen before the alarm"
else
  say "RESUMED: the clock jumped from $(date -u -d "@$last" +%T) to $(date -u -d "@$resumed" +%T) ($((resumed - last)) s asleep), $((alarm - resumed)) s before the alarm"
fi
# The recording is placed on the clock by its first data: a fresh recorder
# here takes seconds before it delivers anything.
parec -d null.monitor --format=s16le --rate=44100 --channels=2 --raw --latency-msec=10 >"$HOME/heard.raw" &
rec=$!
anchor_bytes=0
for _ in $(seq 1 200); do
  anchor_bytes=$(stat -c %s "$HOME/heard.raw")
  anchor_time=$(date +%s.%N)
  [ "$anchor_bytes" -gt 0 ] && break
  sleep 0.1
done
say "recording from null.monitor: $anchor_bytes bytes at $(date -u -d "@$anchor_time" +%T.%N | cut -c1-12)"
journal_lines "$((suspend_at - 5))" 'PM: suspend|ACPI: PM: (Low-level|Waking)|will suspend|Entering sleep|returned from sleep|systemd-sleep|dawnreel-wake|Wake the computer|Dawnreel|Reached target.*Sleep|Finished.*Suspend'
check "the machine woke before the alarm" test "$resumed" -gt 0 -a "$resumed" -lt "$alarm"
if [ "$resumed" -gt 0 ]; then
  # After a resume the kernel sets its clock again from the RTC's whole
  # seconds: it may read up to a second early (seen: -1 s here, the host's
  # clock at the moment).
  check "the wake came from the timer's moment (woke at $((resumed - wake)) s after it)" \
    test "$resumed" -ge $((wake - 2)) -a "$resumed" -le $((wake + 40))
fi
# Awake from the wake-up to the ring: another jump of the clock is another
# sleep (with the lid closed, logind suspends again once its hold-off ends).
# The wake-up is heard for up to 40 s after its second: this machine, being
# emulated and shared, runs everything a few seconds late.
last=$(date +%s)
slept_again=0 rang=0
while [ "$last" -lt $((alarm + 40)) ]; do
  sleep 1
  t=$(date +%s)
  if [ $((t - last)) -gt 15 ]; then
    say "SLEPT AGAIN: the clock jumped from $(date -u -d "@$last" +%T) to $(date -u -d "@$t" +%T)"
    slept_again=1
  fi
  last=$t
  if [ "$rang" -eq 0 ] && [ "$(xdotool getwindowname "$win" 2>/dev/null)" = "Good Morning..." ]; then
    rang=$(date +%s)
    say "RING: the window reads \"Good Morning...\" $((rang - alarm)) s after the alarm's second"
  fi
done
check "awake from the wake-up to the ring" test "$slept_again" -eq 0
kill "$rec"; wait "$rec" 2>/dev/null
say "window: $(xdotool getwindowname "$win" 2>&1)"
heard=$(python3 "$(dirname "$0")/listen.py" "$HOME/heard.raw" "$anchor_time" "$anchor_bytes" "$alarm" 410 330 520 2>&1)
say "heard: $heard"
check "the alarm rang: silence, then track 2's 410 Hz after the alarm's second" grep -q '^yes' <<<"$heard"
grep -v '^$' "$HOME/dawnreel.log" | tail -5 | while IFS= read -r l; do say "dawnreel: $l"; done

# With the lid closed the machine sleeps again as soon as the program lets
# go of its locks, so the lid opens first.
if [ "$mode" = lid ]; then ask_root lid-open; fi
# Stop the bell, then the program (its helper ends with it).
kill "$app"; wait "$app" 2>/dev/null
for _ in $(seq 1 20); do pgrep -x dawnreel-wake >/dev/null || break; sleep 0.1; done
check "the helper ended with the program's exit" bash -c '! pgrep -x dawnreel-wake >/dev/null'
if [ "$mode" = lid ]; then
  journal_lines "$((suspend_at - 5))" 'Lid (closed|opened)|Watching system buttons.*lid|will suspend|Suspending|Entering sleep|returned from sleep|dawnreel-wake'
  finish
fi

# The helper by hand, as a user without an active local session (root's
# helper runs it as nobody from its system service): refused.
if ask_root helper-no-session; then
  out=$(cat "$req/helper-no-session.out")
  say "the helper run by nobody: $out"
  check "the helper refuses a user without an active local session" grep -q '^error: refused: ' <<<"$out"
fi

# A second alarm, then SIGKILL for the program: its helper ends within a
# second, and nothing wakes the suspend that follows; the host wakes the
# machine from QEMU's monitor once the alarm's wake moment is well past.
start_dawnreel "$HOME/dawnreel2.log"
if [ -z "$win" ]; then fail "Dawnreel's window did not show again"; finish; fi
sleep 3
now=$(date +%s)
alarm=$(( (now + 180 + 59) / 60 * 60 ))
hour24=$(date -u -d "@$alarm" +%-H)
minute=$(date -u -d "@$alarm" +%-M)
hour12=$(( hour24 % 12 )); [ "$hour12" -eq 0 ] && hour12=12
say "second alarm: $(date -u -d "@$alarm" '+%H:%M:%S') UTC (epoch $alarm)"
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
sleep 1
key 2
number "$hour12"
number "$minute"
key 0
if [ "$hour24" -ge 12 ]; then am_pm=PM; else am_pm=AM; fi
"$(dirname "$0")/setalarm.sh" "$win" "$am_pm"
wake=$((alarm - 60))
for _ in $(seq 1 30); do pgrep -x dawnreel-wake >/dev/null && break; sleep 1; done
sleep 2
timer=$(helper_timer)
left=$(awk '{print $2}' <<<"$timer")
say "helper: $(pgrep -a -x dawnreel-wake | tr '\n' ';') timer: $timer (wake $wake)"
check "the second alarm's helper holds its timer" \
  test -n "$left" -a "$(( $(date +%s) + ${left:-0} - wake ))" -ge -2 -a "$(( $(date +%s) + ${left:-0} - wake ))" -le 2
kill -KILL "$app"
killed=$(date +%s.%N)
gone=""
for _ in $(seq 1 50); do
  if ! pgrep -x dawnreel-wake >/dev/null; then gone=$(date +%s.%N); break; fi
  sleep 0.02
done
if [ -n "$gone" ]; then
  after=$(python3 -c "print(round(($gone - $killed) * 1000))")
  check "the helper ended ${after} ms after the program's SIGKILL" test "$after" -le 1000
else
  fail "the helper still runs a second after the program's SIGKILL: $(pgrep -a -x dawnreel-wake)"
fi
wait "$app" 2>/dev/null
if [ "$(date +%s)" -gt $((wake - 30)) ]; then fail "too late for the second suspend"; finish; fi
say "HOST-WAKE: the next suspend must last until the host wakes the machine, past $(date -u -d "@$((wake + 60))" +%T)"
suspend_at=$(date +%s)
if ! out=$(systemctl --no-ask-password suspend 2>&1); then fail "systemctl suspend: $out"; fi
await_resume $((wake + 900))
say "RESUMED: the clock jumped from $(date -u -d "@$last" +%T) to $(date -u -d "@$resumed" +%T); the dead alarm's wake moment was $(date -u -d "@$wake" +%T)"
journal_lines "$((suspend_at - 5))" 'PM: suspend|ACPI: PM: (Low-level|Waking)|Entering sleep|returned from sleep|dawnreel-wake'
check "nothing woke the suspend at the killed program's wake moment (back $((resumed - wake)) s after it)" \
  test "$resumed" -ge $((wake + 60))
finish
