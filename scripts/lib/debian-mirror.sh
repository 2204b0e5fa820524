# shellcheck shell=bash
# The Debian archive this machine installs from, for a tree of another
# Debian release (debootstrap) and that tree's apt sources. apt itself reads
# the machine's sources (apt-get indextargets): sources.list and
# sources.list.d/, one-line entries with [options] and deb822 stanzas with
# comments, continued fields and Enabled: no, as apt-get update reads them.
#
#   . scripts/lib/debian-mirror.sh
#   debian_mirror_find     sets debian_mirror (the archive, for debootstrap)
#                          and debian_security (its security archive, or
#                          empty); stops the script with a message that
#                          says what to set when the sources name no archive
#   debian_mirror_sources SUITE
#                          prints a sources.list for SUITE, its -updates and
#                          (when known) its -security
#
# DAWNREEL_DEBIAN_MIRROR and DAWNREEL_DEBIAN_SECURITY, when set, are taken
# instead of what the sources say.

debian_mirror=""
debian_security=""

# A suite of Debian's own: a release's codename (distro-info-data's list)
# or one of the names that move from release to release, with or without
# -updates, -security, -backports and the like after it.
_debian_mirror_is_debian_suite() {
  local base=${1%%[-/]*}
  case "$base" in
    stable | oldstable | oldoldstable | testing | unstable | experimental) return 0 ;;
  esac
  [ -r /usr/share/distro-info/debian.csv ] &&
    awk -F, -v s="$base" 'NR > 1 && $3 == s { found = 1 } END { exit !found }' /usr/share/distro-info/debian.csv
}

debian_mirror_find() {
  debian_mirror=${DAWNREEL_DEBIAN_MIRROR:-}
  debian_security=${DAWNREEL_DEBIAN_SECURITY:-}
  debian_mirror=${debian_mirror%/} debian_security=${debian_security%/}
  local entries origins known type uri suite origin label
  # Every binary entry, in apt's order; and, for those that an update has
  # fetched the Release file of, the origin and label it names. Where that
  # file is at hand it decides (a third party's archive may use Debian's
  # suite names); else the suite's name does.
  # shellcheck disable=SC2016 # apt's own placeholders, not the shell's
  entries=$(apt-get indextargets --no-release-info --format '$(TARGET_OF) $(REPO_URI) $(RELEASE)' 2>&1) || {
    echo "apt-get indextargets could not read apt's sources:" >&2
    echo "$entries" >&2
    exit 1
  }
  # shellcheck disable=SC2016
  origins=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(ORIGIN) $(LABEL)' 2>/dev/null || true)
  while read -r type uri suite; do
    [ "$type" = deb ] || continue
    case "$uri" in http://* | https://* | ftp://* | file:/*) ;; *) continue ;; esac
    known=$(awk -v u="$uri" -v s="$suite" '$1 == u && $2 == s { print $3 " " $4; exit }' <<<"$origins")
    origin=${known%% *} label=${known#* }
    if [ -n "$known" ]; then
      [ "$origin" = Debian ] || continue
    else
      _debian_mirror_is_debian_suite "$suite" || continue
    fi
    if [ "$label" = Debian-Security ] || [[ "$suite" == *-security || "$suite" == */updates ]]; then
      debian_security=${debian_security:-${uri%/}}
    else
      debian_mirror=${debian_mirror:-${uri%/}}
    fi
  done < <(awk '!seen[$0]++' <<<"$entries")
  if [ -z "$debian_mirror" ]; then
    echo "apt's sources (/etc/apt/sources.list, /etc/apt/sources.list.d/) name no Debian archive to install from." >&2
    echo "Set DAWNREEL_DEBIAN_MIRROR to the address of one (the folder that holds dists/ and pool/)," >&2
    echo "and DAWNREEL_DEBIAN_SECURITY to its security archive's, if it has one." >&2
    exit 1
  fi
}

debian_mirror_sources() {
  echo "deb $debian_mirror $1 main"
  echo "deb $debian_mirror $1-updates main"
  if [ -n "$debian_security" ]; then echo "deb $debian_security $1-security main"; fi
}
