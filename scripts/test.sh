#!/usr/bin/env bash
# Installs, builds and runs every test suite (scripts/run-tests.sh), with a
# PulseAudio server on a null sink for the sound tests when none is running
# (DAWNREEL_SOUND_SERVER=pipewire: PipeWire's).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export DAWNREEL_REQUIRE_WAYLAND=1
exec scripts/run-tests.sh
