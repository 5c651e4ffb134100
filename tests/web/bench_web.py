"""Benchmark of the web service (not a test; run by hand):

    KRV99_BIN=build/krv99 /usr/bin/python3 tests/web/bench_web.py

1. "/health" requests per second, by wrk (Debian package "wrk"): 2 threads,
   16 kept-alive connections, 10 s, median of BENCH_REPETITIONS runs (3).
2. One KRV-99 derivation alone: its wall time.
3. A burst of 16 concurrent KRV-99 requests (27 words, distinct secrets):
   wall time until the last reply, derivations per second, replies by kind,
   and the server's peak resident memory (VmHWM).

The load average is printed alongside: on a shared machine it explains
much of the spread."""

import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
from krv99test import web as webtest  # noqa: E402

REPS = int(os.environ.get("BENCH_REPETITIONS", "3"))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def health_rps(port):
    if shutil.which("wrk") is None:
        print("  wrk not found: apt-get install wrk")
        return
    rates = []
    for _ in range(REPS):
        out = subprocess.run(["wrk", "-t2", "-c16", "-d10s", f"http://127.0.0.1:{port}/health"],
                             capture_output=True, text=True, check=True).stdout
        line = next(line for line in out.splitlines() if line.startswith("Requests/sec:"))
        rates.append(float(line.split()[1]))
    print(f"  /health: median {statistics.median(rates):.0f} requests/s over {REPS} runs "
          f"({', '.join(f'{r:.0f}' for r in rates)}); load {load()}")


def one_derivation(server):
    body = webtest.generate_body(secret="bench secret alone", word_count=27)
    start = time.monotonic()
    status, _, _ = server.request("POST", "/api/generate", body=body, token=server.token, timeout=600)
    print(f"  one KRV-99 derivation alone: {time.monotonic() - start:.2f} s (status {status}); load {load()}")


def burst(server, count=16):
    replies = []
    lock = threading.Lock()

    def one(i):
        body = webtest.generate_body(secret=f"bench secret {i:02d}", word_count=27)
        try:
            status, _, _ = server.request("POST", "/api/generate", body=body, token=server.token, timeout=600)
        except OSError as e:
            status = type(e).__name__
        with lock:
            replies.append(status)

    start = time.monotonic()
    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start
    derived = replies.count(200)
    names = [str(r) for r in replies]
    kinds = {k: names.count(k) for k in sorted(set(names))}
    peak_mib = server.status_value("VmHWM") / 1024
    print(f"  burst of {count}: {wall:.1f} s, {derived / wall:.2f} derivations/s, replies {kinds}, "
          f"server peak RSS {peak_mib:.0f} MiB; load {load()}")


def main():
    port = webtest.free_port()
    server = webtest.Server(["--listen", f"127.0.0.1:{port}"], port=port)
    try:
        print(f"krv99 web service on 127.0.0.1:{port}, {len(os.sched_getaffinity(0))} processors")
        health_rps(port)
        one_derivation(server)
        burst(server)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
