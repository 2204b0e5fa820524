#!/usr/bin/env bash
# Runs inside the test machine, in the session that the autologin on tty1
# opens for the unprivileged user: Dawnreel under Xvfb with a null sink, an
# alarm typed for a few minutes ahead, the wake timer checked, a suspend, the
# wake by the timer and the alarm heard, then the polkit rule's grants and
# refusals. Every step is a line "vmtest: HH:MM:SS ..." in the journal, which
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
if pgrep -af 'polkit.*agent|pkttyagent' >/dev/null; then
  fail "a polkit agent runs: $(pgrep -af 'polkit.*agent|pkttyagent')"
else
  pass "no polkit agent runs, so any auth_admin answer fails"
fi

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
DAWNREEL_CD_DEVICE="$HOME/tones/tones.cue" QT_QPA_PLATFORM=xcb dawnreel >"$HOME/dawnreel.log" 2>&1 &
app=$!
win=""
for _ in $(seq 1 300); do
  win=$(xdotool search --name '^Welcome to the Dawnreel 4\.0' 2>/dev/null | head -1)
  [ -n "$win" ] && break
  sleep 0.5
done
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

# The wake timer: started by Dawnreel through the system manager, which asked
# polkit; no agent runs, so only the rule's yes lets it through.
wake=$((alarm - 60))
timer="dawnreel-wake@$wake.timer"
for _ in $(seq 1 60); do
  systemctl list-timers --all --no-pager "dawnreel-wake@*" 2>/dev/null | grep -q "$timer" && break
  sleep 1
done
systemctl list-timers --all --no-pager 'dawnreel-wake@*' | while IFS= read -r l; do say "list-timers: $l"; done
check "systemctl list-timers shows $timer" bash -c "systemctl list-timers --all --no-pager 'dawnreel-wake@*' | grep -q '$timer'"
props=$(systemctl show -p ActiveState -p WakeSystem -p NextElapseUSecRealtime -p NextElapseUSecMonotonic "$timer" | tr '\n' ' ')
say "timer: $props"
check "$timer is active and wakes the system" bash -c "grep -q 'ActiveState=active' <<<'$props' && grep -q 'WakeSystem=yes' <<<'$props'"
journal_lines "$((armed_at - 60))" 'polkit|dawnreel-wake|Dawnreel'
grep -v '^$' "$HOME/dawnreel.log" | tail -5 | while IFS= read -r l; do say "dawnreel: $l"; done
say "inhibitors: $(systemd-inhibit --list --no-pager 2>&1 | grep -i dawnreel | tr -s ' ' | tr '\n' ';')"

# The suspend, well before the alarm's last 90 seconds.
if [ "$(date +%s)" -gt $((alarm - 120)) ]; then
  fail "too late for the suspend: $(( alarm - $(date +%s) )) s to the alarm"
  finish
fi
say "rtc before the suspend: wakealarm=$(cat /sys/class/rtc/rtc0/wakealarm 2>/dev/null) mem_sleep=$(cat /sys/power/mem_sleep)"
suspend_at=$(date +%s)
if [ "$mode" = lid ]; then
  say "SUSPEND: the lid closed at $(date -u +%T), $(( alarm - suspend_at )) s before the alarm, the timer due at $(date -u -d "@$wake" +%T)"
  ask_root lid-close
else
  say "SUSPEND: systemctl suspend at $(date -u +%T), $(( alarm - suspend_at )) s before the alarm, the timer due at $(date -u -d "@$wake" +%T)"
  if ! out=$(systemctl --no-ask-password suspend 2>&1); then fail "systemctl suspend: $out"; fi
fi

# Back: the wall clock jumps over the time asleep.
resumed=0
last=$(date +%s)
until [ "$(date +%s)" -ge $((alarm + 30)) ]; do
  sleep 1
  t=$(date +%s)
  if [ $((t - last)) -gt 15 ]; then resumed=$t; break; fi
  last=$t
done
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
  check "the wake came from the timer's moment (woke at $((resumed - wake)) s after it)" \
    test "$resumed" -ge "$wake" -a "$resumed" -le $((wake + 40))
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
# Stop the bell, then the program (which stops its wake timer).
kill "$app"; wait "$app" 2>/dev/null
if [ "$mode" = lid ]; then
  journal_lines "$((suspend_at - 5))" 'Lid (closed|opened)|Watching system buttons.*lid|will suspend|Suspending|Entering sleep|returned from sleep|dawnreel-wake'
  finish
fi

# The rule on the real polkitd: grants and refusals for the same user.
later=$((alarm + 86400))
refused() { # refused "what" command...: PASS when the command fails
  local what=$1; shift
  local out
  if out=$("$@" 2>&1); then fail "$what was granted: $out"; else pass "$what refused: $out"; fi
}
granted() {
  local what=$1; shift
  local out
  if out=$("$@" 2>&1); then pass "$what granted"; else fail "$what refused: $out"; fi
}
granted "start of dawnreel-wake@$later.timer" systemctl --no-ask-password start "dawnreel-wake@$later.timer"
granted "stop of dawnreel-wake@$later.timer" systemctl --no-ask-password stop "dawnreel-wake@$later.timer"
refused "restart of dawnreel-wake@$later.timer" systemctl --no-ask-password restart "dawnreel-wake@$later.timer"
refused "start of dawnreel-wake@$later.service" systemctl --no-ask-password start "dawnreel-wake@$later.service"
refused "start of getty@tty5.service" systemctl --no-ask-password start getty@tty5.service
transient() { # StartTransientUnit of a wake timer with a service that runs a command as root
  busctl call --allow-interactive-authorization=no org.freedesktop.systemd1 /org/freedesktop/systemd1 \
    org.freedesktop.systemd1.Manager StartTransientUnit 'ssa(sv)a(sa(sv))' \
    "dawnreel-wake@$1.timer" replace 2 OnCalendar s "@$1" WakeSystem b true \
    1 "dawnreel-wake@$1.service" 1 ExecStart 'a(sasb)' 1 /usr/bin/touch 2 /usr/bin/touch /var/lib/vmtest-transient-ran false
}
refused "StartTransientUnit of dawnreel-wake@$((later + 60)).timer with its service, unit files installed" transient $((later + 60))
if ask_root units-away; then
  say "unit files left: $(find /usr/lib/systemd/system /etc/systemd/system -name 'dawnreel-wake@*' | wc -l)"
  refused "StartTransientUnit of dawnreel-wake@$((later + 120)).timer with its service, unit files moved away" transient $((later + 120))
  ask_root units-back
fi
sleep 2
check "no transient service ran a command as root" test ! -e /var/lib/vmtest-transient-ran
agents=$(journalctl -b --no-pager -o cat -u polkit.service 2>/dev/null | grep -c 'Registered Authentication Agent')
check "no authentication agent registered with polkitd in this boot ($agents)" test "$agents" -eq 0
journal_lines "$((alarm + 12))" 'polkit|dawnreel-wake|StartTransientUnit|Access denied|authenticat'
finish
