#!/usr/bin/env bash
# Installs what Dawnreel needs to build, run and test on Debian 12 or 13, and
# what scripts/test-debian13.sh needs to make a Debian 13 tree (debootstrap).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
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
  systemd python3-dbusmock python3-dbus qt6-declarative-dev \
  qt6-wayland sway grim \
  debootstrap debian-archive-keyring iproute2
