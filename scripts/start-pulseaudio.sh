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
args=(--daemonize=yes --exit-idle-time=-1 -n --no-cpu-limit
      --log-target="file:$log" --log-level=info --log-time=yes
      --load="module-null-sink sink_name=null"
      --load="module-native-protocol-unix")
if [ "$(id -u)" -eq 0 ]; then args+=(--system=false --disallow-exit); fi
pulseaudio "${args[@]}" || true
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
