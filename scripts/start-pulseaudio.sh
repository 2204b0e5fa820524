#!/usr/bin/env bash
# Starts a PulseAudio server with a null sink when none answers, so that the
# program's sound has somewhere to go on a machine without a sound card.
set -euo pipefail
if pactl info >/dev/null 2>&1; then exit 0; fi
args=(--daemonize=yes --exit-idle-time=-1 -n
      --load="module-null-sink sink_name=null"
      --load="module-native-protocol-unix")
if [ "$(id -u)" -eq 0 ]; then args+=(--system=false --disallow-exit); fi
pulseaudio "${args[@]}" >/dev/null 2>&1 || true
for _ in $(seq 1 50); do
  if pactl info >/dev/null 2>&1; then
    pactl set-default-sink null >/dev/null 2>&1 || true
    exit 0
  fi
  sleep 0.1
done
echo "PulseAudio did not start" >&2
exit 1
