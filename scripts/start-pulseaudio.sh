#!/usr/bin/env bash
# Starts a PulseAudio server with a null sink when none answers, so that the
# program's sound has somewhere to go on a machine without a sound card.
#
# The server logs to build/pulseaudio.log (or DAWNREEL_SOUND_SERVER_LOG), so
# that a server that ends during the tests leaves word of why; the sound
# suites print the end of that log when they find no server.
set -euo pipefail
cd "$(dirname "$0")/.."
if pactl info >/dev/null 2>&1; then exit 0; fi
log=${DAWNREEL_SOUND_SERVER_LOG:-$PWD/build/pulseaudio.log}
mkdir -p "$(dirname "$log")"
# What an earlier server wrote stays beside the new log.
if [ -s "$log" ]; then mv -f "$log" "$log.old"; fi
# No CPU limit: a daemon that a busy machine keeps busy for a while must not
# kill itself in the middle of a test run (the limit is off by default, but
# a daemon.conf may switch it on).
args=(--daemonize=no --exit-idle-time=-1 -n --no-cpu-limit
      --log-target=stderr --log-level=info --log-time=yes
      --load="module-null-sink sink_name=null"
      --load="module-native-protocol-unix")
if [ "$(id -u)" -eq 0 ]; then args+=(--system=false --disallow-exit); fi
# A watcher, in a session of its own as a daemon would be, runs the server
# with its messages appended to the log and writes how it ended there too: a
# server killed by a signal (the kernel's SIGKILL for a real-time thread past
# its time limit among them) writes nothing itself. A server that ended other
# than on request (pulseaudio --kill ends it with status 0) is started again,
# up to three times, so that the suites after the one it failed still find
# one; the line "the sound server ended" stays in the log, and test.sh fails
# the run on it.
# shellcheck disable=SC2016
nohup setsid bash -c '
  log=$1; shift
  for run in 1 2 3 4; do
    if [ "$run" -gt 1 ]; then echo "$(date +%T) the sound server is started again" >>"$log"; fi
    pulseaudio "$@" 2>>"$log"
    status=$?
    {
      if [ "$status" -gt 128 ]; then
        echo "$(date +%T) the sound server ended: killed by signal SIG$(kill -l "$((status - 128))")"
      else
        echo "$(date +%T) the sound server ended with status $status"
      fi
      dmesg 2>/dev/null | grep -iE "RT Watchdog|pulseaudio|null-sink" | tail -n 5 || true
    } >>"$log"
    if [ "$status" -eq 0 ]; then break; fi
  done
' watcher "$log" "${args[@]}" </dev/null >/dev/null 2>&1 &
for _ in $(seq 1 50); do
  if pactl info >/dev/null 2>&1; then
    pactl set-default-sink null >/dev/null 2>&1 || true
    exit 0
  fi
  sleep 0.1
done
echo "PulseAudio did not start; its log ($log) ends:" >&2
tail -n 20 "$log" >&2 || true
exit 1
