#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them; prints the median of
# each over BENCH_REPETITIONS runs (default 5) and the ratios to the plain
# libargon2 call. Extra arguments go to the benchmark binary.
set -euo pipefail
cd "$(dirname "$0")/.."
REPS=${BENCH_REPETITIONS:-5}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV99_BUILD_BENCH=ON -DBUILD_TESTING=OFF
cmake --build build-bench -j "$(nproc)" --target krv99_bench

# Interleaved repetitions: on a shared machine, load drifts hit every
# benchmark alike, so the ratios stay meaningful.
./build-bench/bench/krv99_bench --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_out=build-bench/bench.json --benchmark_out_format=json "$@"

/usr/bin/python3 - build-bench/bench.json <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"].split("/")[0]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
base = median.get("BM_Argon2idPlainLibargon2")
print("\nmedian wall time (ms), and ratio to the plain libargon2 Argon2id call:")
for name, ms in median.items():
    ratio = f"{ms / base:8.4f}x" if base else ""
    print(f"  {name:28s} {ms:10.2f}  {ratio}")
PY
