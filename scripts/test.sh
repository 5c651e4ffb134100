#!/usr/bin/env bash
# Builds and runs every test: the normal build (unit and end-to-end tests),
# then the unit and end-to-end tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer, the threaded parts under ThreadSanitizer, and
# the fuzz targets for a bounded time (FUZZ_SECONDS each, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKRV99_WERROR=ON
cmake --build build -j "$JOBS"
(cd build && ctest -j "$JOBS" --output-on-failure)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKRV99_WERROR=ON -DKRV99_SANITIZE=address,undefined
cmake --build build-asan -j "$JOBS"
(cd build-asan && ctest -j "$JOBS" -L unit --output-on-failure)

# Load tests measure time and memory, which mean nothing under a sanitizer:
# left out of the sanitizer stages by label "load" or by name.
NOT_LOAD='(^|_)load(_|$)'

# The end-to-end tests against the AddressSanitizer + UBSan program as well.
(cd build-asan && ctest -j "$JOBS" -L e2e -LE load -E "$NOT_LOAD" --output-on-failure)

# ThreadSanitizer over the parts that run threads: the display's key reader
# and countdown, the interrupt handler, the web server's connection threads
# and the Argon2 lane workers. Each folder's tests run whole (unit binaries
# and end-to-end tests against the instrumented program).
TSAN_DIRS=(tests/terminal tests/argon2 tests/web tests/cmd tests/hardening)
cmake -S . -B build-tsan -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKRV99_WERROR=ON -DKRV99_SANITIZE=thread
cmake --build build-tsan -j "$JOBS" --target krv99
for d in "${TSAN_DIRS[@]}"; do
  if [ -f "build-tsan/$d/Makefile" ]; then make -s -C "build-tsan/$d" -j "$JOBS" all; fi
done
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
tsan_run=()
# On kernels with a large mmap randomisation TSan finds memory where its
# shadow should be; without address randomisation the binaries run.
tsan_probe=$(build-tsan/krv99 --help 2>&1 || true)
if grep -q "unexpected memory mapping" <<<"$tsan_probe"; then
  tsan_run=(setarch "$(uname -m)" -R)
fi
for d in "${TSAN_DIRS[@]}"; do
  if [ -f "build-tsan/$d/CTestTestfile.cmake" ]; then
    (cd "build-tsan/$d" && "${tsan_run[@]}" ctest -j "$JOBS" -LE load -E "$NOT_LOAD" --output-on-failure)
  fi
done

# libFuzzer: every target for FUZZ_SECONDS (default 60) each.
bash scripts/fuzz.sh
