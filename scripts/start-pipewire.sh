#!/usr/bin/env bash
# Starts PipeWire with a null sink, WirePlumber and pipewire-pulse (the sound
# stack of Debian 13's desktops) when no sound server answers, so that the
# program's sound has somewhere to go on a machine without a sound card. The
# program and the suites reach it through pipewire-pulse, as they would reach
# PulseAudio.
#
# The three keep their configuration and state in folders of their own under
# build/pipewire (none of the user's), so every start is a clean slate: no
# stream remembered by WirePlumber from an earlier run. The null sink "null"
# is PipeWire's own node, made from its configuration, so it stays when
# pipewire-pulse is started again.
#
# They log to build/pipewire.log (or DAWNREEL_SOUND_SERVER_LOG), as
# start-pulseaudio.sh's server does: a watcher per process writes how it
# ended there ("the sound server ended ..."), and starts it again up to three
# times, so that the suites after the one it failed still find one; test.sh
# fails the run on that line.
set -euo pipefail
cd "$(dirname "$0")/.."
if pactl info >/dev/null 2>&1; then exit 0; fi
: "${XDG_RUNTIME_DIR:?start-pipewire.sh needs XDG_RUNTIME_DIR, the folder of the server sockets}"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
log=${DAWNREEL_SOUND_SERVER_LOG:-$PWD/build/pipewire.log}
home=$PWD/build/pipewire
mkdir -p "$(dirname "$log")"
if [ -s "$log" ]; then mv -f "$log" "$log.old"; fi
rm -rf "$home"
mkdir -p "$home/config/pipewire/pipewire.conf.d" "$home/state"
# The null sink as pipewire-pulse's module-null-sink makes it: its monitor
# carries the sink's volume and mute, as PulseAudio's does.
cat >"$home/config/pipewire/pipewire.conf.d/null-sink.conf" <<'EOF'
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "null"
      node.description = "Null Output"
      media.class = Audio/Sink
      audio.position = [ FL FR ]
      monitor.channel-volumes = true
      monitor.passthrough = true
    }
  }
]
EOF
export XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state
# Each of the three under a watcher of its own, in a session of its own as a
# daemon would be: a process killed by a signal writes nothing itself. A
# process that ended with status 0 was asked to.
# shellcheck disable=SC2016
watch() {
  nohup setsid bash -c '
    log=$1; name=$2; shift 2
    for run in 1 2 3 4; do
      if [ "$run" -gt 1 ]; then echo "$(date +%T) the sound server ($name) is started again" >>"$log"; fi
      "$name" "$@" 2>>"$log"
      status=$?
      if [ "$status" -gt 128 ]; then
        echo "$(date +%T) the sound server ended ($name): killed by signal SIG$(kill -l "$((status - 128))")"
      else
        echo "$(date +%T) the sound server ended ($name) with status $status"
      fi >>"$log"
      if [ "$status" -eq 0 ]; then break; fi
    done
  ' watcher "$log" "$@" </dev/null >/dev/null 2>&1 &
}
watch pipewire
for _ in $(seq 1 50); do
  [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
  sleep 0.1
done
watch wireplumber
watch pipewire-pulse
for _ in $(seq 1 100); do
  if pactl info 2>/dev/null | grep -q '^Default Sink: null$'; then exit 0; fi
  if pactl info >/dev/null 2>&1; then pactl set-default-sink null >/dev/null 2>&1 || true; fi
  sleep 0.1
done
echo "PipeWire did not start; its log ($log) ends:" >&2
tail -n 20 "$log" >&2 || true
exit 1
