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
status=0
ctest --output-on-failure --timeout 900 || status=$?
# A sound server that went away during the run says why in its log.
if ! pactl info >/dev/null 2>&1 && [ -s pulseaudio.log ]; then
  echo "The sound server is gone; build/pulseaudio.log ends:" >&2
  tail -n 30 pulseaudio.log >&2
  status=1
fi
exit "$status"
