#!/usr/bin/env bash
# Installs, builds and starts Dawnreel. Without a CD drive (or when
# DAWNREEL_CD_DEVICE is not set and no drive answers) it plays the demo disc.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -z "${DAWNREEL_CD_DEVICE:-}" ]; then
  if ! ls /dev/cdrom /dev/sr0 >/dev/null 2>&1; then
    mkdir -p build/demo
    build/tools/mkdemodisc build/demo
    export DAWNREEL_CD_DEVICE="$PWD/build/demo/demo.cue"
  fi
fi
if ! pactl info >/dev/null 2>&1; then scripts/start-pulseaudio.sh || true; fi
# The wake helper of the build gets its capability as the package's does
# (without it, the program says that alarms can't wake the computer).
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! $SUDO setcap cap_wake_alarm=ep build/dawnreel-wake; then
  echo "the file system refused the capability on build/dawnreel-wake: alarms can't wake this computer" >&2
fi
exec build/dawnreel
