#!/usr/bin/env bash
# Installs what Dawnreel needs to build, run and test on Debian 12 or 13, and
# what scripts/test-debian13.sh needs to make a Debian 13 tree (debootstrap;
# distro-info-data names Debian's releases, for the archive in apt's sources).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Another install on the machine (CI makes its trees beside this one) is
# waited for, not taken for a failure.
wait_lock=(-o DPkg::Lock::Timeout=900)
$SUDO apt-get "${wait_lock[@]}" update
$SUDO apt-get "${wait_lock[@]}" install -y --no-install-recommends \
  ca-certificates build-essential cmake g++ pkg-config \
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-qpa-plugins \
  libcdio-dev libcdio-paranoia-dev libcdio-cdda-dev \
  libcue-dev libsndfile1-dev libflac-dev libpulse-dev libfontconfig-dev libdbus-1-dev \
  libwayland-dev wayland-protocols \
  fonts-liberation fonts-dejavu-core locales \
  pulseaudio pulseaudio-utils \
  xvfb xauth xdotool x11-utils imagemagick trayer openbox faketime libxcb1-dev \
  at-spi2-core python3-pyatspi python3-gi dbus dbus-x11 playerctl \
  dpkg-dev file desktop-file-utils \
  systemd libsystemd-dev libcap-dev libcap2-bin python3-dbusmock python3-dbus \
  qt6-wayland sway grim \
  debootstrap debian-archive-keyring distro-info-data iproute2 \
  clang libclang-rt-dev

# Debian 13's desktop sound server, which its suites play through
# (scripts/run-tests.sh with DAWNREEL_SOUND_SERVER=pipewire), beside
# PulseAudio; Debian 12's run stays on PulseAudio.
# shellcheck disable=SC1091
. /etc/os-release
if [ "${VERSION_ID%%.*}" -ge 13 ] 2>/dev/null; then
  $SUDO apt-get install -y --no-install-recommends pipewire pipewire-pulse wireplumber
fi
