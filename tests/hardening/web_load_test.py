"""The web service under load, on loopback: 64 KRV-99 requests at once and
10,000 /health requests beside them. Every request is answered, with a
mnemonic or the clear busy error; /health is answered while derivations run;
equal requests get equal mnemonics however many run together; the server
does not crash and its peak memory stays within the bound the service sets
itself: one Argon2id budget (320 MiB) per derivation it lets run at once, no
more of them than processors, nor than the available memory holds. Beyond
the gate's queue (a test server with one slot and one waiting place) the
surplus is turned away at once."""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CRASH_MARKERS, WebServer  # noqa: E402
from krv99test.web import BUSY as BUSY_REPLY, generate_at_once  # noqa: E402

DERIVATIONS = 64
HEALTH_REQUESTS = 10_000
HEALTH_WORKERS = 8
FRESH_CONNECTION_EVERY = 10  # every tenth /health request opens a new connection
DERIVATION_BUDGET = 320 << 20
HEALTH_BODY = harness.krv99test.health_body()
MiB = 1024  # /proc status fields are in kB
ARGON2_KIB = 256 * MiB
# Everything but the derivations' working memory: code, threads, buffers.
OVERHEAD_KIB = 160 * MiB
BUSY = "server busy, try again later"
INPUTS = [{"secret": "load test secret A", "passphrase": "", "mode": 0, "wordCount": 27},
          {"secret": "load test secret B", "passphrase": "pp", "mode": 0, "wordCount": 27}]


def memory_available():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 1 << 62


class Load(unittest.TestCase):
    def test_concurrent_derivations_and_health(self):
        cap = max(1, min(len(os.sched_getaffinity(0)), memory_available() // DERIVATION_BUDGET)) * DERIVATION_BUDGET
        server = WebServer()
        try:
            server.wait_listening()
            start_line = threading.Barrier(DERIVATIONS + HEALTH_WORKERS)
            derived = [None] * DERIVATIONS
            derived_at = [0.0] * DERIVATIONS
            health = [0] * HEALTH_WORKERS
            health_bad = []
            first_health = []

            def derive(i):
                start_line.wait()
                try:
                    derived[i] = server.generate(INPUTS[i % 2], timeout=120)
                except Exception as e:  # noqa: BLE001 - every failure is counted
                    derived[i] = ("exception", repr(e))
                derived_at[i] = time.monotonic()

            def check_health(w):
                start_line.wait()
                conn = server.connection(timeout=60)
                for n in range(HEALTH_REQUESTS // HEALTH_WORKERS):
                    try:
                        if n % FRESH_CONNECTION_EVERY == 0:
                            conn.close()
                            conn = server.connection(timeout=60)
                        conn.request("GET", "/health")
                        r = conn.getresponse()
                        body = r.read()
                        if r.status == 200 and body == HEALTH_BODY:
                            health[w] += 1
                            if not first_health:
                                first_health.append(time.monotonic())
                        else:
                            health_bad.append((r.status, body[:100]))
                    except Exception as e:  # noqa: BLE001
                        health_bad.append(repr(e))
                        conn.close()
                        conn = server.connection(timeout=60)
                conn.close()

            threads = [threading.Thread(target=derive, args=(i,)) for i in range(DERIVATIONS)]
            threads += [threading.Thread(target=check_health, args=(w,)) for w in range(HEALTH_WORKERS)]
            began = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            took = time.monotonic() - began

            results = {0: set(), 1: set()}
            busy, other = 0, []
            for i, answer in enumerate(derived):
                status, reply = answer
                if status == 200 and isinstance(reply, dict) and reply.get("success"):
                    self.assertEqual(len(reply["result"].split()), 27)
                    results[i % 2].add(reply["result"])
                elif status == 503 and isinstance(reply, dict) and reply == {"success": False, "error": BUSY}:
                    busy += 1
                else:
                    other.append(answer)
            succeeded = DERIVATIONS - busy - len(other)

            self.assertIsNone(server.proc.poll(), "the server ended under load")
            peak = harness.status_kib(server.pid, "VmHWM") * 1024
            print("\nload: %d KRV-99 requests: %d mnemonics, %d busy, %d other; %d/%d /health answered; "
                  "peak memory %.0f MiB (bound %.0f MiB); %.1f s"
                  % (DERIVATIONS, succeeded, busy, len(other), sum(health), HEALTH_REQUESTS, peak / 2**20,
                     cap / 2**20, took), flush=True)

            self.assertEqual(other, [])
            self.assertGreaterEqual(succeeded, 1)
            for i in (0, 1):  # one mnemonic per input, whatever ran beside it
                self.assertLessEqual(len(results[i]), 1, results[i])
            if results[0] and results[1]:
                self.assertNotEqual(results[0], results[1])
            self.assertEqual(health_bad, [])
            self.assertEqual(sum(health), HEALTH_REQUESTS)
            self.assertLessEqual(peak, cap)
            self.assertLess(peak, (min(len(os.sched_getaffinity(0)), 8) * ARGON2_KIB + OVERHEAD_KIB) * 1024)
            # /health is served on its own connection threads while the
            # derivations run or wait: answered before they have all finished.
            self.assertLess(first_health[0], max(derived_at))
        finally:
            status, out, err = server.stop()
        self.assertEqual(status, -15, err)
        self.assertIsNone(CRASH_MARKERS.search(err), err)

    def test_beyond_the_queue_the_server_is_busy(self):
        # One derivation at a time and one waiting: of four requests at
        # once, two are turned away at once and two are derived.
        port = harness.krv99test.web.free_port()
        server = WebServer([f"127.0.0.1:{port}", "1", "1"], port=port, program=os.environ["WEB_GATE_SERVER"])
        self.addCleanup(server.stop)
        replies = generate_at_once(server, [f"queue secret {i:02d}" for i in range(4)], timeout=900)
        statuses = sorted(status for status, _ in replies)
        self.assertEqual(statuses, [200, 200, 503, 503])
        for status, data in replies:
            if status == 503:
                self.assertEqual(data, BUSY_REPLY)
        self.assertLess(server.status_value("VmHWM"), ARGON2_KIB + OVERHEAD_KIB)


if __name__ == "__main__":
    unittest.main(verbosity=2)
