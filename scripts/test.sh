#!/usr/bin/env bash
# Builds and runs every test in four stages. Each stage picks its tests by
# CTest label (tests/CMakeLists.txt says what each label means):
#   plain  every test, against the normal build;
#   asan   AddressSanitizer + UndefinedBehaviorSanitizer: the unit and
#          end-to-end tests, less the labels tests/stages.txt lists;
#   tsan   ThreadSanitizer: the tests labelled "threads" (display and
#          interrupt handler, Argon2id lane workers, web server), less the
#          labels tests/stages.txt lists;
#   fuzz   every libFuzzer target: its corpus replayed, then FUZZ_SECONDS
#          (default 10 here) of fresh inputs; scripts/fuzz.sh fuzzes longer;
#   cross  the derivation engine and its tests built for arm64 and s390x
#          (big-endian) and run under qemu-user-static: the same words on
#          other processors (the cases a cross build registers are chosen in
#          tests/; the target libraries come from scripts/install-deps.sh).
# KRV99_STAGES="plain tsan" runs only the stages named. At the end each
# stage's wall and CPU time, the part of it its tests took after its builds,
# and the machine's load are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
STAGES=${KRV99_STAGES:-plain asan tsan fuzz cross}

# The labels a stage leaves out, as a ctest regular expression, from
# tests/stages.txt (the one list of them, with the reasons).
excluded_labels() {
  local labels
  labels=$(awk -v stage="$1" '$1 == stage { $1 = ""; print }' tests/stages.txt | xargs | tr ' ' '|')
  [ -n "$labels" ] || { echo "tests/stages.txt names no labels for stage $1" >&2; exit 2; }
  printf '^(%s)$' "$labels"
}
NOT_UNDER_ASAN=$(excluded_labels asan)
NOT_UNDER_TSAN=$(excluded_labels tsan)

# Runs a stage's tests (the command given) and adds their wall time to the
# stage's test time, so the summary can tell tests from builds.
tests() {
  local started=$EPOCHREALTIME status=0
  "$@" || status=$?
  echo "$started $EPOCHREALTIME" >>"$summary.tests"
  return "$status"
}

stage_plain() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKRV99_WERROR=ON -DKRV99_TEST_HOOKS=ON
  cmake --build build -j "$JOBS"
  # The reproducibility test's two package builds are builds too.
  bash scripts/deb-twice.sh build-repro
  export KRV99_PACKAGES_TWICE=$PWD/build-repro
  tests ctest --test-dir build -j "$JOBS" --output-on-failure
}

stage_asan() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKRV99_WERROR=ON -DKRV99_TEST_HOOKS=ON -DKRV99_SANITIZE=address,undefined
  cmake --build build-asan -j "$JOBS"
  tests ctest --test-dir build-asan -j "$JOBS" -LE "$NOT_UNDER_ASAN" --output-on-failure
}

stage_tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKRV99_WERROR=ON -DKRV99_TEST_HOOKS=ON -DKRV99_SANITIZE=thread
  # The program and the threads-labelled unit binaries only.
  cmake --build build-tsan -j "$JOBS" --target krv99 krv99_threads_tests
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
  local run=()
  # On kernels with a large mmap randomisation TSan finds memory where its
  # shadow should be; without address randomisation the binaries run.
  local probe
  probe=$(build-tsan/krv99 --help 2>&1 || true)
  if grep -q "unexpected memory mapping" <<<"$probe"; then
    run=(setarch "$(uname -m)" -R)
  fi
  # Binaries not built here show as "<name>_NOT_BUILT" tests without labels:
  # the label filter leaves them out.
  tests "${run[@]}" ctest --test-dir build-tsan -j "$JOBS" -L '^threads$' -LE "$NOT_UNDER_TSAN" --output-on-failure
}

stage_fuzz() {
  FUZZ_STEP=build bash scripts/fuzz.sh
  tests env FUZZ_STEP=run FUZZ_SECONDS="${FUZZ_SECONDS:-10}" bash scripts/fuzz.sh
}

stage_cross() {
  # build-cross/<Debian architecture>, beside the target libraries' sysroot.
  local target arch triple
  local targets=(arm64:aarch64-linux-gnu s390x:s390x-linux-gnu)
  for target in "${targets[@]}"; do
    arch=${target%%:*} triple=${target#*:}
    cmake -S . -B "build-cross/$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV99_ENGINE_ONLY=ON -DBUILD_TESTING=ON -DKRV99_WERROR=ON -DKRV99_TEST_HOOKS=ON
    cmake --build "build-cross/$arch" -j "$JOBS"
  done
  for target in "${targets[@]}"; do
    arch=${target%%:*}
    echo "-- $arch under emulation"
    tests ctest --test-dir "build-cross/$arch" -j "$JOBS" --output-on-failure
  done
}

summary=$(mktemp)
trap 'rm -f "$summary" "$summary".*' EXIT
TIMEFORMAT='%R s wall, %U s user + %S s system CPU'
for stage in $STAGES; do
  declare -F "stage_$stage" >/dev/null || { echo "unknown stage: $stage" >&2; exit 2; }
  echo "== stage $stage"
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  # The stage's own error output goes to fd 3 (the terminal); only the
  # `time` report lands in the summary.
  : >"$summary.tests"
  { time "stage_$stage" 2>&3; } 3>&2 2>"$summary.time"
  tests_wall=$(awk '{ sum += $2 - $1 } END { printf "%.0f", sum }' "$summary.tests")
  printf '%-6s %s; tests %s s; load average %s -> %s\n' "$stage" "$(cat "$summary.time")" "$tests_wall" \
    "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$summary"
  rm -f "$summary.time" "$summary.tests"
done
echo "== stage times ($(nproc) processors)"
cat "$summary"
awk '{ for (i = 1; i < NF; i++) if ($i == "tests") sum += $(i + 1) } END { printf "tests after the builds: %.0f s\n", sum }' "$summary"
