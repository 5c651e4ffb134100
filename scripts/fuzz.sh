#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) in build-fuzz
# and runs each one for a bounded time over its committed seed corpus.
#
#   scripts/fuzz.sh [target ...]        all targets when none is named
#   KRV99_FUZZ_SECONDS=60               time per target (default 60)
#
# New inputs found go to build-fuzz/corpus/<target>/, never into the committed
# fuzz/corpus/<target>/. A crash, leak, hang (over 5 s) or broken property
# leaves its input in build-fuzz/artifacts/ and fails the run: reproduce with
#   build-fuzz/fuzz/<target> <input>
# and keep the input in fuzz/corpus/<target>/ once fixed, so every later run
# replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${KRV99_FUZZ_SECONDS:-60}
BUILD=build-fuzz
CLANG_VERSION=19

CC=clang-$CLANG_VERSION CXX=clang++-$CLANG_VERSION cmake -S . -B "$BUILD" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKRV99_FUZZ=ON \
  -DKRV99_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target krv99_fuzzers

all_targets=()
for src in fuzz/fuzz_*.cpp; do
  t=$(basename "$src" .cpp)
  [ -x "$BUILD/fuzz/$t" ] && all_targets+=("$t")
done
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all_targets[@]}")

# Every word of the list as a dictionary entry, so mutations of a mnemonic
# line produce real words.
dict="$BUILD/words.dict"
sed 's/.*/"& "/' wordlist/wordlist.txt >"$dict"

mkdir -p "$BUILD/artifacts"
failed=0
summary=""
for t in "${targets[@]}"; do
  extra=()
  case "$t" in
    fuzz_wordlist) extra+=(-max_len=24576) ;;  # the real list is 13 KB
    fuzz_verify_line) extra+=(-max_len=2048 "-dict=$dict") ;;
    *) extra+=(-max_len=4096) ;;
  esac
  work="$BUILD/corpus/$t"
  mkdir -p "$work"
  log="$BUILD/$t.log"
  echo "== $t: ${SECONDS_EACH}s"
  status=0
  "$BUILD/fuzz/$t" "$work" "fuzz/corpus/$t" \
    -max_total_time="$SECONDS_EACH" -timeout=5 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t-" "${extra[@]}" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/.*Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "FAILED: $t (exit $status); log $log"
    grep -E 'ERROR|property broken|runtime error|Test unit written' "$log" | head -20 || true
    summary+=$(printf '%-18s FAILED after %s executions\n' "$t" "${execs:-?}")$'\n'
  else
    summary+=$(printf '%-18s %10s executions in %ss\n' "$t" "${execs:-?}" "${took:-$SECONDS_EACH}")$'\n'
  fi
done

echo "== fuzz summary"
printf '%s' "$summary"
exit "$failed"
