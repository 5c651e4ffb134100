#!/usr/bin/env bash
# Builds and runs every test: the normal build (unit and end-to-end tests),
# then the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
(cd build && ctest -j "$JOBS" --output-on-failure)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV99_SANITIZE=address,undefined
cmake --build build-asan -j "$JOBS"
(cd build-asan && ctest -j "$JOBS" -L unit --output-on-failure)
