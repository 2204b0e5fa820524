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
ctest --output-on-failure --timeout 900
