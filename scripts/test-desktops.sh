#!/usr/bin/env bash
# Runs the program on the two real desktops, GNOME Shell and KDE Plasma,
# headless (tests/tst_e2e_desktops.cpp): installs both shells from the
# release's packages, builds the suite and runs it, required to pass.
# scripts/test-debian13.sh runs it inside its Debian 13 tree after the other
# suites ("install" with the network, then "run" without); the shells'
# packages go into that tree only. Run by hand without a step it does both,
# and so installs them on this machine.
set -euo pipefail
step=${1:-all}
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# GNOME Shell with its AppIndicator extension (the tray), gnome-session and
# the GNOME and GTK portals (the GTK one hands inhibitions to gnome-session);
# KWin, kded6 (the tray's watcher), plasmashell with Plasma's desktop and
# panel, PowerDevil and the KDE portal. Software rendering (mesa) serves both.
if [ "$step" = install ] || [ "$step" = all ]; then
  $SUDO apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=900 \
    gnome-shell gnome-shell-extension-appindicator gnome-session-bin dconf-service dconf-cli \
    xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-gtk \
    kwin-wayland kded6 plasma-workspace plasma-desktop powerdevil xdg-desktop-portal-kde \
    libgl1-mesa-dri python3-dbus python3-pyatspi pulseaudio pulseaudio-utils >/dev/null
  for p in gnome-shell gnome-shell-extension-appindicator kwin-wayland plasma-workspace kded6 powerdevil \
           xdg-desktop-portal; do
    echo "   $(dpkg-query -W -f='${Package} ${Version}' "$p")"
  done
fi
[ "$step" = install ] && exit 0
cmake --build build -j"$(nproc)" --target dawnreel tst_e2e_desktops >/dev/null
cd build
status=0
DAWNREEL_REQUIRE_DESKTOPS=1 ctest -R '^tst_e2e_desktops$' --output-on-failure --timeout 1500 || status=$?
# How long each session took to come up, and each row's verdict.
grep -E '^(PASS|FAIL!|SKIP|QINFO) ' Testing/Temporary/LastTest.log | grep -v 'screenshot:' || true
exit "$status"
