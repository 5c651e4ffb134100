#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) in build-fuzz
# and runs each one for a bounded time: first every input of its committed
# corpus and of what earlier runs found (libFuzzer replays the corpus folders
# before it mutates), then fresh inputs until the time is up.
#
#   scripts/fuzz.sh [target ...]        all targets when none is named
#   FUZZ_SECONDS=60                     time per target (default 60; the
#                                       test command passes 10)
#   FUZZ_STEP=build or run              only build, or only run what an
#                                       earlier build made (default: both)
#
# New inputs found go to build-fuzz/corpus/<target>/, never into the committed
# fuzz/corpus/<target>/. A crash, leak, hang (over 5 s) or broken property
# leaves its input in build-fuzz/artifacts/ and fails the run: reproduce with
#   build-fuzz/fuzz/<target> <input>
# and keep the input in fuzz/corpus/<target>/ once fixed, so every later run
# replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${FUZZ_SECONDS:-60}
BUILD=build-fuzz
CLANG_VERSION=19
# libstdc++ 12's std::stable_sort calls std::get_temporary_buffer, which it
# marks deprecated for C++23; clang reports that inside the library's own
# header, g++ does not. Nothing of ours is deprecated.
FUZZ_CXX_FLAGS=${FUZZ_CXX_FLAGS:--Wno-error=deprecated-declarations}

STEP=${FUZZ_STEP:-all}
case "$STEP" in build | run | all) ;; *) echo "FUZZ_STEP is build, run or unset, not $STEP" >&2; exit 2 ;; esac

if [ "$STEP" != run ]; then
  CC=clang-$CLANG_VERSION CXX=clang++-$CLANG_VERSION cmake -S . -B "$BUILD" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKRV99_FUZZ=ON \
    -DKRV99_SANITIZE=fuzzer-no-link,address,undefined -DCMAKE_CXX_FLAGS="$FUZZ_CXX_FLAGS" >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target krv99_fuzzers
fi
[ "$STEP" != build ] || exit 0

all_targets=()
for src in fuzz/fuzz_*.cpp; do
  t=$(basename "$src" .cpp)
  [ -x "$BUILD/fuzz/$t" ] && all_targets+=("$t")
done
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all_targets[@]}")
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz target is built in $BUILD: build them first (FUZZ_STEP=build)" >&2
  exit 1
fi

# Every word of the list as a dictionary entry, so mutations of a mnemonic
# line produce real words.
dict="$BUILD/words.dict"
sed 's/.*/"& "/' wordlist/wordlist.txt >"$dict"

mkdir -p "$BUILD/artifacts"

# Runs one target; leaves its exit status in $BUILD/<target>.status.
run_target() {
  local t=$1 extra=()
  case "$t" in
    fuzz_wordlist) extra+=(-max_len=24576) ;;  # the real list is 13 KB
    fuzz_verify_line) extra+=(-max_len=2048 "-dict=$dict") ;;
    fuzz_web_request) extra+=(-max_len=65536) ;;  # the largest body the API reads
    *) extra+=(-max_len=4096) ;;
  esac
  mkdir -p "$BUILD/corpus/$t"
  local status=0
  "$BUILD/fuzz/$t" "$BUILD/corpus/$t" "fuzz/corpus/$t" \
    -max_total_time="$SECONDS_EACH" -timeout=5 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t-" "${extra[@]}" >"$BUILD/$t.log" 2>&1 || status=$?
  echo "$status" >"$BUILD/$t.status"
}

# One target per core at a time.
parallel=$(nproc)
running=0
for t in "${targets[@]}"; do
  echo "== $t: ${SECONDS_EACH}s"
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

echo "== fuzz summary (executions in ${SECONDS_EACH}s per target)"
passed=0
failed=0
for t in "${targets[@]}"; do
  log="$BUILD/$t.log"
  status=$(cat "$BUILD/$t.status" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    printf '%-18s FAILED (exit %s) after %s executions; log %s\n' "$t" "$status" "${execs:-?}" "$log"
    grep -E 'ERROR|property broken|runtime error|Test unit written' "$log" | head -20 || true
  else
    passed=$((passed + 1))
    printf '%-18s %10s executions\n' "$t" "${execs:-?}"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
