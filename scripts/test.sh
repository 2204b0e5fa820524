#!/usr/bin/env bash
# Installs, builds and runs every test suite. Starts a PulseAudio server with
# a null sink for the sound tests when none is running.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
scripts/start-pulseaudio.sh
export DAWNREEL_REQUIRE_AUDIO=1 DAWNREEL_REQUIRE_X=1 DAWNREEL_REQUIRE_WAYLAND=1
cd build
# The server's log so far: what it writes during the run comes after.
logged=0
if [ -f pulseaudio.log ]; then logged=$(wc -l <pulseaudio.log); fi
status=0
ctest --output-on-failure --timeout 900 || status=$?
# A sound server that ended during the run, or went away, says why in its
# log; the watcher starts it again, but the run does not pass.
# (grep -c reads to the end: grep -q would leave tail to a SIGPIPE, which
# pipefail makes the pipeline's status.)
ended=0
if [ -f pulseaudio.log ]; then
  ended=$(tail -n "+$((logged + 1))" pulseaudio.log | grep -c "the sound server ended" || true)
fi
if [ "$ended" -gt 0 ]; then
  echo "The sound server ended during the run; build/pulseaudio.log says:" >&2
  tail -n "+$((logged + 1))" pulseaudio.log | grep -B 20 -A 6 "the sound server ended" | tail -n 60 >&2
  status=1
elif ! pactl info >/dev/null 2>&1 && [ -s pulseaudio.log ]; then
  echo "The sound server is gone; build/pulseaudio.log ends:" >&2
  tail -n 30 pulseaudio.log >&2
  status=1
fi
exit "$status"
