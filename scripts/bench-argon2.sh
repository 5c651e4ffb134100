#!/usr/bin/env bash
# Argon2id at the engine's parameters: our kernels (each path, 2 and 4
# threads) against libargon2 (malloc and huge pages) and Go's
# x/crypto/argon2, paired and repeated in one run (bench/).
#   scripts/bench-argon2.sh [--rounds N]      (default 7)
# One whole `krv99 derive` (secret and passphrase piped in) is timed per round
# too. Then the cost per block per core of the best kernel: the compression
# alone in cache against the full parameters (bench/argon2_blocks.cpp).
# With ARGON2_REF_SRC set to a copy of the reference implementation's sources
# (the folder holding include/argon2.h and src/opt.c), its optimised code is
# built for this CPU and measured too (bench/argon2_ref.c).
# The machine should be quiet: the script prints the load average first.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-argon2-bench

need=()
for p in golang-go golang-golang-x-crypto-dev libargon2-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV99_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target argon2_bench argon2_blocks krv99
# Debian's x/crypto sources, built offline without modules.
mkdir -p "$BUILD/go"
GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$PWD/$BUILD/go/cache" GOFLAGS= \
  go build -o "$BUILD/go/argon2_go" bench/argon2_go.go

if [ -n "${ARGON2_REF_SRC:-}" ]; then
  r="$ARGON2_REF_SRC"
  cc -O3 -march=native -pthread -I"$r/include" -I"$r/src" -o "$BUILD/argon2_ref" bench/argon2_ref.c \
    "$r/src/argon2.c" "$r/src/core.c" "$r/src/encoding.c" "$r/src/opt.c" "$r/src/thread.c" "$r/src/blake2/blake2b.c"
  args_ref=(--ref "$BUILD/argon2_ref")
else
  args_ref=()
fi

# The derive flow reads the secret, then an empty passphrase; its display
# ends at the end of input.
args=(--go "$BUILD/go/argon2_go" "${args_ref[@]}"
      --derive "printf 'bench secret words\\n\\n' | $BUILD/krv99 derive >/dev/null 2>&1")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) cores, $(uname -r))"
"$BUILD/bench/argon2_bench" "${args[@]}" "$@"
"$BUILD/bench/argon2_blocks" --rounds 5
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
