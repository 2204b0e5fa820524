#!/usr/bin/env bash
# Runs every suite of build/ with a sound server on a null sink, started when
# none answers: PulseAudio (scripts/start-pulseaudio.sh), or, with
# DAWNREEL_SOUND_SERVER=pipewire, PipeWire, WirePlumber and pipewire-pulse
# (scripts/start-pipewire.sh), Debian 13's desktop default; the suites' own
# private servers are then PipeWire's too. A sound server that ended during
# the run, or went away, fails it with the words of its log.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${DAWNREEL_SOUND_SERVER:=pulseaudio}" in
  pulseaudio)
    log=${DAWNREEL_SOUND_SERVER_LOG:-$PWD/build/pulseaudio.log}
    DAWNREEL_SOUND_SERVER_LOG=$log scripts/start-pulseaudio.sh ;;
  pipewire)
    export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
    log=${DAWNREEL_SOUND_SERVER_LOG:-$PWD/build/pipewire.log}
    DAWNREEL_SOUND_SERVER_LOG=$log scripts/start-pipewire.sh ;;
  *)
    echo "DAWNREEL_SOUND_SERVER is pulseaudio or pipewire, not $DAWNREEL_SOUND_SERVER" >&2
    exit 2 ;;
esac
# The suites print the end of the server's log when they find no server.
export DAWNREEL_SOUND_SERVER DAWNREEL_SOUND_SERVER_LOG=$log DAWNREEL_REQUIRE_AUDIO=1 DAWNREEL_REQUIRE_X=1
echo "sound server: $(pactl info | sed -n 's/^Server Name: //p')"
# The server's log so far: what it writes during the run comes after.
logged=0
if [ -f "$log" ]; then logged=$(wc -l <"$log"); fi
status=0
(cd build && ctest --output-on-failure --timeout 900) || status=$?
# A sound server that ended during the run, or went away, says why in its
# log; the watcher starts it again, but the run does not pass.
# (grep -c reads to the end: grep -q would leave tail to a SIGPIPE, which
# pipefail makes the pipeline's status.)
ended=0
if [ -f "$log" ]; then
  ended=$(tail -n "+$((logged + 1))" "$log" | grep -c "the sound server ended" || true)
fi
if [ "$ended" -gt 0 ]; then
  echo "The sound server ended during the run; $log says:" >&2
  tail -n "+$((logged + 1))" "$log" | grep -B 20 -A 6 "the sound server ended" | tail -n 60 >&2
  status=1
elif ! pactl info >/dev/null 2>&1 && [ -s "$log" ]; then
  echo "The sound server is gone; $log ends:" >&2
  tail -n 30 "$log" >&2
  status=1
fi
exit "$status"
