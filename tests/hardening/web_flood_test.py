"""The web service under a flood of connections from one address, on
loopback: 64 idle keep-alive connections and 64 that send their heads a
byte at a time, or 64 that go on sending after their reply. /health and a
request with the token are still answered within 2 s, the slow heads are
cut by the head timeout, and the process's memory stays within the bound
the transport documents."""

import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CRASH_MARKERS, WebServer  # noqa: E402

IDLE = 64
SLOW = 64
ANSWER_LIMIT = 2.0
HEAD_TIMEOUT = 10
# Pending heads (32 MiB for all connections together) and 64 requests
# being served, each with up to 1 MiB of head and 64 KiB of body.
TRANSPORT_BOUND_KIB = (32 + 64 * (1 + 1 / 16)) * 1024


def answer_times(server):
    """How long /health and a request with the token take on fresh
    connections: {name: (seconds, status)}, and the token request's reply."""
    timings = {}
    t = time.monotonic()
    health = server.connection(timeout=30)
    health.request("GET", "/health")
    r = health.getresponse()
    timings["/health"] = (time.monotonic() - t, r.status)
    r.read()
    health.close()
    t = time.monotonic()
    status, reply = server.generate({"secret": "abcdefgh", "mode": 1, "wordCount": 12}, timeout=30)
    timings["token request"] = (time.monotonic() - t, status)
    return timings, reply


class Flood(unittest.TestCase):
    def assertAnsweredInTime(self, timings, reply):
        for name, (took, got) in timings.items():
            with self.subTest(name):
                self.assertEqual(got, 200)
                self.assertLess(took, ANSWER_LIMIT)
        self.assertTrue(reply.get("success"), reply)

    def test_clients_still_sending_after_their_reply_do_not_delay_others(self):
        # Each declares a body /health never reads and keeps sending it after
        # the reply: the server drains it, with no thread, until it stops.
        server = WebServer()
        senders = []
        try:
            server.wait_listening()
            for _ in range(IDLE):
                s = socket.create_connection(("127.0.0.1", server.port), timeout=30)
                s.sendall(b"POST /health HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\nx")
                senders.append(s)
            stop = threading.Event()

            def keep_sending():
                while not stop.wait(0.5):
                    for s in senders:
                        try:
                            s.sendall(b"x")
                        except OSError:
                            pass

            sender = threading.Thread(target=keep_sending)
            sender.start()
            time.sleep(1.5)  # the replies are out; the bodies keep coming
            try:
                timings, reply = answer_times(server)
            finally:
                stop.set()
                sender.join()
            print("\nload: %d clients sending after their reply; /health in %.3f s, token request in %.3f s"
                  % (IDLE, timings["/health"][0], timings["token request"][0]), flush=True)
            self.assertAnsweredInTime(timings, reply)
        finally:
            for s in senders:
                s.close()
            status, out, err = server.stop()
        self.assertEqual(status, -15, err)
        self.assertIsNone(CRASH_MARKERS.search(err), err)

    def test_idle_and_slow_clients_do_not_delay_others(self):
        server = WebServer()
        conns, slow = [], []
        try:
            server.wait_listening()
            before = harness.status_kib(server.pid, "VmRSS")
            for _ in range(IDLE):
                c = server.connection(timeout=30)
                c.request("GET", "/health")
                c.getresponse().read()
                conns.append(c)
            for _ in range(SLOW):
                s = socket.create_connection(("127.0.0.1", server.port), timeout=30)
                s.sendall(b"G")
                slow.append(s)
            stop = threading.Event()
            cut = {}
            started = time.monotonic()

            def trickle():
                rest = b"ET /health HTTP/1.1\r\nHost: localhost\r\n" + b"X-Slow: a\r\n" * 100
                for i in range(len(rest)):
                    for n, s in enumerate(slow):
                        if n in cut:
                            continue
                        try:
                            s.sendall(rest[i:i + 1])
                        except OSError:
                            cut[n] = time.monotonic() - started
                    if stop.wait(0.25) or len(cut) == len(slow):
                        return

            trickler = threading.Thread(target=trickle)
            trickler.start()
            time.sleep(1)  # the slow heads are well under way

            timings, reply = answer_times(server)

            trickler.join(timeout=HEAD_TIMEOUT * 3)
            stop.set()
            trickler.join()
            peak = harness.status_kib(server.pid, "VmHWM")
            print("\nload: %d idle + %d slow-head connections; /health in %.3f s, token request in %.3f s; "
                  "slow heads cut after %.1f to %.1f s; memory %d KiB before, peak %d KiB (bound +%d KiB)"
                  % (IDLE, SLOW, timings["/health"][0], timings["token request"][0],
                     min(cut.values(), default=-1), max(cut.values(), default=-1), before, peak,
                     TRANSPORT_BOUND_KIB), flush=True)

            self.assertAnsweredInTime(timings, reply)
            self.assertEqual(len(cut), SLOW)
            self.assertLess(max(cut.values()), HEAD_TIMEOUT + 5)
            self.assertLess(peak - before, TRANSPORT_BOUND_KIB)
        finally:
            for c in conns + slow:
                c.close()
            status, out, err = server.stop()
        self.assertEqual(status, -15, err)
        self.assertIsNone(CRASH_MARKERS.search(err), err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
