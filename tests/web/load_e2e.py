"""Many KRV-99 requests at once: every one is answered (a mnemonic or the busy
reply), the server's peak memory stays within what its running derivations
need, and "/health" answers while they run."""

import json
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import webtest  # noqa: E402

MiB = 1024  # /proc status fields are in kB
ARGON2 = 256 * MiB
BUSY = b'{"success":false,"error":"server busy, try again later"}\n'
# Everything but the derivations' working memory: code, threads, buffers.
OVERHEAD = 160 * MiB


def most_derivation_slots():
    """The most derivations the server runs at once by default: no more than
    its processors (fewer when memory is short)."""
    return len(os.sched_getaffinity(0))


def burst(server, count, secret_prefix):
    """`count` KRV-99 requests at once, each with its own secret; returns the
    replies (status, body) in request order and the order they completed in."""
    replies = [None] * count
    finished = []
    lock = threading.Lock()

    def one(i):
        body = webtest.generate_body(secret=f"{secret_prefix} {i:02d}", word_count=9)
        status, _, data = server.request("POST", "/api/generate", body=body, token=server.token, timeout=900)
        replies[i] = (status, data)
        with lock:
            finished.append(i)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    return threads, replies, finished


class Load(unittest.TestCase):
    def test_eight_at_once(self):
        port = webtest.free_port()
        server = webtest.Server(["--listen", f"127.0.0.1:{port}"], port=port)
        self.addCleanup(server.stop)
        threads, replies, finished = burst(server, 8, "load secret")

        # The health route is served on its own connection thread while the
        # derivations run or wait; it answers before they have all finished.
        status, _, body = server.request("GET", "/health", timeout=300)
        done_before_health = len(finished)
        self.assertEqual(status, 200)
        self.assertLess(done_before_health, 8)

        for t in threads:
            t.join()
        for status, data in replies:
            self.assertIn(status, (200, 503))
            if status == 200:
                reply = json.loads(data)
                self.assertEqual(reply["success"], True)
                self.assertEqual(len(reply["result"].split()), 9)
            else:
                self.assertEqual(data, BUSY)
        peak = server.status_value("VmHWM")
        self.assertLess(peak, min(most_derivation_slots(), 8) * ARGON2 + OVERHEAD, f"peak {peak} kB")

    def test_beyond_the_queue_the_server_is_busy(self):
        # One derivation at a time and one waiting: of four requests at
        # once, two are turned away at once and two are derived.
        port = webtest.free_port()
        server = webtest.Server([f"127.0.0.1:{port}", "1", "1"], port=port, program=os.environ["WEB_GATE_SERVER"])
        self.addCleanup(server.stop)

        threads, replies, _ = burst(server, 4, "queue secret")
        for t in threads:
            t.join()
        statuses = sorted(status for status, _ in replies)
        self.assertEqual(statuses, [200, 200, 503, 503])
        for status, data in replies:
            if status == 503:
                self.assertEqual(data, BUSY)
        self.assertLess(server.status_value("VmHWM"), ARGON2 + OVERHEAD)


if __name__ == "__main__":
    unittest.main()
