#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-asan (Debug) and runs every test
# suite there. Any memory error, leak or undefined behaviour of the
# project's own code fails the run; the few leaks of the libraries below it
# are named in scripts/sanitizers.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDAWNREEL_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
built=$(date +%s)
# The end-to-end alarm suite starts the program under libfaketime, which is
# preloaded ahead of the sanitizer's runtime: it only wraps the clock calls,
# so the runtime's check that it comes first is turned off.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers.supp:print_suppressions=0"
export DAWNREEL_REQUIRE_AUDIO=1 DAWNREEL_REQUIRE_X=1
cd build-asan
status=0
# The suites that feed broken cue sheets to libcue unwind every allocation
# fully, so that its leaks show the libcue function they start from (the
# quick unwinder stops inside libcue, whose frames have no frame pointers).
# Everywhere else the quick unwinder keeps the run at twice the plain time.
cue_suites='^tst_mci_(cuefuzz|rips|device)$'
ctest --output-on-failure --timeout 1200 -E "$cue_suites" || status=$?
ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
  ctest --output-on-failure --timeout 1200 -R "$cue_suites" || status=$?
end=$(date +%s)
echo "sanitizer run: build $((built - start)) s, tests $((end - built)) s"
exit $status
