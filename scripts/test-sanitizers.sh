#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-asan (Debug) and runs every test
# suite there. Any memory error, leak or undefined behaviour of the
# project's own code fails the run; the few leaks of the libraries below it
# are named in scripts/sanitizers.supp. Then builds the device and sound
# suites (tst_mci_*) with ThreadSanitizer into ./build-tsan and runs them:
# any data race or lock-order fault fails the run.
#
#   scripts/test-sanitizers.sh          both builds, then their suites
#   scripts/test-sanitizers.sh --build  both builds alone (.ci/run has them
#                                       made beside the Debian 12 suites)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "") ;;
  --build) ;;
  *) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac
tsan_suites="tst_mci_device tst_mci_audio tst_mci_cuefuzz"
start=$(date +%s)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDAWNREEL_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DDAWNREEL_TSAN=ON
# shellcheck disable=SC2086
cmake --build build-tsan -j"$(nproc)" --target $tsan_suites
built=$(date +%s)
echo "sanitizer builds: $((built - start)) s"
if [ "${1:-}" = --build ]; then exit 0; fi
# The end-to-end alarm suite starts the program under libfaketime, which is
# preloaded ahead of the sanitizer's runtime: it only wraps the clock calls,
# so the runtime's check that it comes first is turned off.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers.supp:print_suppressions=0"
export DAWNREEL_REQUIRE_AUDIO=1 DAWNREEL_REQUIRE_X=1 DAWNREEL_REQUIRE_WAYLAND=1
cd build-asan
status=0
# The suites that feed broken cue sheets to libcue and broken TOC files to
# libcdio unwind every allocation fully, so that their leaks show the
# library function they start from (the quick unwinder stops inside those
# libraries, whose frames have no frame pointers). Everywhere else the quick
# unwinder keeps the run at twice the plain time.
cue_suites='^tst_mci_(cuefuzz|rips|device|fuzzregressions)$'
ctest --output-on-failure --timeout 1200 -E "$cue_suites" || status=$?
ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
  ctest --output-on-failure --timeout 1200 -R "$cue_suites" || status=$?
end=$(date +%s)
echo "sanitizer run: tests $((end - built)) s"

# ThreadSanitizer: the device and sound suites, whose threads (the drive's,
# the reader's, the sound server's) share the most. Qt, GLib and the sound
# server's client library are not built with it; what it can't see of them
# is named in scripts/tsan.supp. This runtime (GCC 12's) loses track of the
# order between threads once the test process has forked, and then reports
# the drive's thread reading its caller's stack: the suites that start
# processes while a drive runs (the private sound servers and pactl of
# tst_mci_faults, tst_mci_mediabar and tst_mci_rips, the demo-disc tool of
# tst_mci_device, skipped here without DAWNREEL_TOOLS_DIR) stay out.
cd ../build-tsan
for suite in $tsan_suites; do
  echo "== $suite (ThreadSanitizer)"
  env -u DAWNREEL_TOOLS_DIR QT_QPA_PLATFORM=offscreen DAWNREEL_BUILD_DIR="$PWD" \
    TSAN_OPTIONS="halt_on_error=1:die_after_fork=0:second_deadlock_stack=1:suppressions=$PWD/../scripts/tsan.supp" \
    timeout 1200 "tests/$suite" || status=$?
done
echo "thread sanitizer run: tests $(($(date +%s) - end)) s"
exit $status
