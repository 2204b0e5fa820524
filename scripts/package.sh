#!/usr/bin/env bash
# Builds the Debian package from ./build (scripts/build.sh first), installs it
# with apt, starts the installed program under Xvfb on a demo disc written by
# the installed demo disc writer, checks that its window shows, and removes
# the package again. With --keep the package stays installed.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
if [ "${1:-}" = "--keep" ]; then keep=1; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

start=$(date +%s)
rm -f build/dawnreel_*.deb
(cd build && cpack -G DEB)
deb=$(ls build/dawnreel_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Depends:/p;/Recommends:/p'
# The libraries the program opens on first use (platform/mci/NativeLibs.cpp)
# are not among its NEEDED entries, which dpkg-shlibdeps reads: the package
# names their packages itself (build/loaded-libraries.txt, from CMake).
depends=", $(dpkg-deb --field "$deb" Depends),"
while read -r soname package; do
  if [[ "$depends" != *", $package,"* && "$depends" != *", $package "* ]]; then
    echo "the package does not depend on $package, which holds $soname" >&2
    exit 1
  fi
done < build/loaded-libraries.txt
# Qt's Wayland plugin is recommended: without it a Wayland desktop runs the
# window through XWayland.
if [[ ", $(dpkg-deb --field "$deb" Recommends)," != *", qt6-wayland,"* ]]; then
  echo "the package does not recommend qt6-wayland" >&2
  exit 1
fi
dpkg-deb --contents "$deb"

if dpkg -s dawnreel >/dev/null 2>&1; then
  echo "dawnreel is installed already; remove it first (apt-get remove dawnreel)" >&2
  exit 1
fi
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y "./$deb"
cleanup() {
  if [ "$keep" -eq 0 ]; then $SUDO apt-get -o DPkg::Lock::Timeout=900 remove -y dawnreel >/dev/null; fi
  rm -rf "$work"
}
work=$(mktemp -d)
trap cleanup EXIT

for f in /usr/bin/dawnreel /usr/bin/dawnreel-mkdemodisc \
         /usr/share/applications/dawnreel.desktop \
         /usr/share/metainfo/io.github.quellmore.Dawnreel.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/dawnreel.svg \
         /usr/share/icons/hicolor/48x48/apps/dawnreel.png \
         /usr/share/icons/hicolor/128x128/apps/dawnreel.png \
         /usr/share/icons/hicolor/256x256/apps/dawnreel.png \
         /usr/libexec/dawnreel/dawnreel-wake; do
  if [ ! -e "$f" ]; then echo "the package did not install $f" >&2; exit 1; fi
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/dawnreel.desktop
fi

# The wake helper holds the one capability, set by postinst (the file system
# may refuse it: postinst then says so); the program holds none. The units
# and the polkit rule of earlier versions are gone.
if [[ "$(dpkg-deb --field "$deb" Depends)" != *libcap2-bin* ]]; then
  echo "the package does not depend on libcap2-bin (setcap in postinst)" >&2
  exit 1
fi
caps=$(getcap /usr/libexec/dawnreel/dawnreel-wake /usr/bin/dawnreel)
echo "getcap: $caps"
if [ "$caps" != "/usr/libexec/dawnreel/dawnreel-wake cap_wake_alarm=ep" ]; then
  echo "the installed programs' capabilities are not cap_wake_alarm=ep on the helper alone" >&2
  exit 1
fi
if dpkg-deb --contents "$deb" | grep -E 'systemd|polkit'; then
  echo "the package still ships a system unit or a polkit rule" >&2
  exit 1
fi
answer=$(echo $(( $(date +%s) + 600 )) | /usr/libexec/dawnreel/dawnreel-wake)
echo "the installed helper: $answer"
if [[ "$answer" != "armed "* ]]; then echo "the installed helper armed nothing" >&2; exit 1; fi

# The installed program, on the installed writer's demo disc, in a runtime
# folder of its own (a copy running elsewhere holds the single-instance lock).
dawnreel-mkdemodisc "$work"
scripts/start-pulseaudio.sh
mkdir -m 700 "$work/run"
cat > "$work/start.sh" <<'SH'
#!/usr/bin/env bash
set -u
dawnreel & app=$!
for _ in $(seq 1 150); do
  if xdotool search --onlyvisible --name 'Dawnreel' >/dev/null 2>&1; then
    echo "the installed program shows its window"
    kill "$app"; wait "$app" 2>/dev/null
    exit 0
  fi
  if ! kill -0 "$app" 2>/dev/null; then
    wait "$app"; echo "the installed program ended with code $? before its window showed" >&2
    exit 1
  fi
  sleep 0.1
done
echo "the installed program showed no window within 15 seconds" >&2
kill "$app"; exit 1
SH
chmod +x "$work/start.sh"
env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/run" DAWNREEL_CD_DEVICE="$work/demo.cue" \
  xvfb-run -a "$work/start.sh"
echo "package built, installed, started and removed in $(( $(date +%s) - start )) s"
