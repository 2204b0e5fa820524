#!/usr/bin/env bash
# Coverage-guided fuzzing of every way a disc is opened (fuzz/): builds the
# libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into ./build-fuzz, writes their seed corpora, and runs each target for
# SECONDS (default 60) on its corpus and dictionary. Per target it prints
# the executions per second, libFuzzer's coverage (cov: edges, ft:
# features), the corpus size (inputs/bytes) and the crashes. Any crash, hang
# (10 s for one input), leak, sanitizer report or a disc that does not hold
# together ends in a non-zero exit, with the input in
# build-fuzz/findings/<target>/; copy it into tests/fuzz-regressions/<target>/
# once it is mended.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: cue toc nrg flac wav aiff folder
#
# DAWNREEL_FUZZ_JOBS runs that many targets side by side (default 1), one
# core each. The corpora grow in build-fuzz/corpus/<target>/ from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(cue toc nrg flac wav aiff folder)
jobs=${DAWNREEL_FUZZ_JOBS:-1}

# clang and its runtimes (libFuzzer, the sanitizers), when scripts/install-deps.sh
# has not put them here yet.
if ! command -v clang++ >/dev/null || ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends clang libclang-rt-dev
fi

build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAWNREEL_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"${DAWNREEL_BUILD_JOBS:-4}" --target fuzz_seeds "${targets[@]/#/fuzz_}"
rm -rf "$build/seeds"
"$build/fuzz/fuzz_seeds" "$build/seeds"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
declare -A max_len=([cue]=4096 [toc]=4096 [nrg]=32768 [flac]=32768 [wav]=32768 [aiff]=32768 [folder]=2048)

# One target: its output in build-fuzz/logs/<target>.log, its summary line
# in build-fuzz/logs/<target>.summary.
run_one() {
  local t=$1
  local corpus=$build/corpus/$t findings=$build/findings/$t tmp=$build/tmp/$t log=$build/logs/$t.log
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings" "$build/logs"
  rm -rf "$tmp" && mkdir -p "$tmp"
  local dirs=("$corpus" "$build/seeds/$t")
  [ -d "$root/tests/fuzz-regressions/$t" ] && dirs+=("$root/tests/fuzz-regressions/$t")
  local rc=0
  TMPDIR=$tmp "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$t]}" -dict="$root/fuzz/dict/$t.dict" -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  rm -rf "$tmp"
  local last execs cov ft corp found
  last=$(grep -E '^#[0-9]+.*(cov|DONE)' "$log" | tail -1 || true)
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")
  found=$(find "$findings" -type f | wc -l)
  printf '%-7s %8s exec/s  cov: %-6s ft: %-7s corpus: %-12s crashes: %s%s\n' "$t" "${execs:-?}" "${cov:-?}" \
    "${ft:-?}" "${corp:-?}" "$found" "$([ "$rc" -ne 0 ] && echo " (exit $rc, see $log)")" \
    >"$build/logs/$t.summary"
  echo "$rc" >"$build/logs/$t.rc"
}

for t in "${targets[@]}"; do
  rm -f "$build/logs/$t.rc"
  run_one "$t" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait
status=0
for t in "${targets[@]}"; do
  [ "$(cat "$build/logs/$t.rc" 2>/dev/null)" = 0 ] || status=1
done
echo "fuzzing, $seconds s a target:"
for t in "${targets[@]}"; do cat "$build/logs/$t.summary"; done
if [ "$status" -ne 0 ]; then
  echo "A fuzzer found a fault: its input is in build-fuzz/findings/<target>/, its report in build-fuzz/logs/<target>.log" >&2
  for t in "${targets[@]}"; do
    [ "$(cat "$build/logs/$t.rc" 2>/dev/null)" = 0 ] || grep -E '^==[0-9]+==ERROR|^==dawnreel==|^SUMMARY|Test unit written' "$build/logs/$t.log" | head -5 >&2
  done
fi
exit $status
