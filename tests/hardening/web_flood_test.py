"""The web service under a flood of connections, on loopback: 64 idle
keep-alive connections and 64 that send their heads a byte at a time, or 64
that go on sending after their reply, from one address; or a stream of
connections from 79 addresses (127.0.0.2 to 127.0.0.80) that each send one
byte, more than the server holds, with more waiting in the kernel's queue.
/health and a request with the token are still answered (the goal is 2 s;
the times are printed, and asserted only loosely: the machine is shared),
the slow heads are cut by the head timeout, and the process's memory stays
within the bound the transport documents."""

import os
import resource
import socket
import statistics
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
# The flood from many addresses: the server holds 256 connections, so this
# many at once keeps it at its limit with more queued in the kernel.
# None is closed by the flood: what the server does not hold waits in the
# kernel's queue.
FLOOD_ADDRESSES = ["127.0.0.%d" % n for n in range(2, 81)]
FLOOD_AT_ONCE = 600  # opened before the measurements start
FLOOD_MAX_CONNECTIONS = 3000
FLOOD_PAUSE = 0.005  # per worker between connections after the first ones: it lasts while measured
FLOOD_MAX_SECONDS = 25
FLOOD_ROUNDS = 5  # /health and token request pairs measured under it
# Far above the goal, far below what a server with no place for a new
# client takes (the head timeout, 10 s, and more).
FLOOD_ANSWER_LIMIT = 6.0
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
    def assertAnsweredInTime(self, timings, reply, limit=ANSWER_LIMIT):
        for name, (took, got) in timings.items():
            with self.subTest(name):
                self.assertEqual(got, 200)
                self.assertLess(took, limit)
        self.assertTrue(reply.get("success"), reply)

    def test_one_byte_heads_from_many_addresses_leave_room_for_a_client(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, FLOOD_MAX_CONNECTIONS + 1000)), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        server = WebServer()
        stop = threading.Event()
        lock = threading.Lock()
        opened = []  # the flood's sockets
        made = [0]
        deadline = time.monotonic() + FLOOD_MAX_SECONDS

        def flood(worker):
            n = worker
            while not stop.is_set() and time.monotonic() < deadline:
                with lock:
                    if made[0] >= FLOOD_MAX_CONNECTIONS:
                        return
                    made[0] += 1
                s = socket.socket()
                s.settimeout(1)
                try:
                    s.bind((FLOOD_ADDRESSES[n % len(FLOOD_ADDRESSES)], 0))
                    s.connect(("127.0.0.1", server.port))
                    s.sendall(b"G")
                except OSError:
                    s.close()
                    continue
                n += 4
                with lock:
                    opened.append(s)
                    full = len(opened) >= FLOOD_AT_ONCE
                if full:
                    time.sleep(FLOOD_PAUSE)

        workers = [threading.Thread(target=flood, args=(w,)) for w in range(4)]
        try:
            server.wait_listening()
            before = harness.status_kib(server.pid, "VmRSS")
            for w in workers:
                w.start()
            while len(opened) < FLOOD_AT_ONCE and time.monotonic() < deadline:
                time.sleep(0.05)
            rounds = []
            for _ in range(FLOOD_ROUNDS):
                rounds.append(answer_times(server))
            flooded = made[0]
            still_flooding = not stop.is_set() and time.monotonic() < deadline and flooded < FLOOD_MAX_CONNECTIONS
            stop.set()
            for w in workers:
                w.join()
            peak = harness.status_kib(server.pid, "VmHWM")
            health = [t["/health"][0] for t, _ in rounds]
            token = [t["token request"][0] for t, _ in rounds]
            print("\nload: flood of one-byte heads from %d addresses, %d connections opened first, %d in all; "
                  "/health in %.3f s median, %.3f s max; token request in %.3f s median, %.3f s max; "
                  "memory %d KiB before, peak %d KiB; load average %s"
                  % (len(FLOOD_ADDRESSES), FLOOD_AT_ONCE, flooded, statistics.median(health), max(health),
                     statistics.median(token), max(token), before, peak,
                     open("/proc/loadavg").read().split()[:3]), flush=True)
            self.assertGreaterEqual(flooded, FLOOD_AT_ONCE)
            self.assertTrue(still_flooding, "the flood ended before the measurements did")
            for timings, reply in rounds:
                self.assertAnsweredInTime(timings, reply, FLOOD_ANSWER_LIMIT)
            self.assertLess(peak - before, TRANSPORT_BOUND_KIB)
        finally:
            stop.set()
            for w in workers:
                if w.is_alive():
                    w.join()
            with lock:
                for s in opened:
                    s.close()
            status, out, err = server.stop()
        self.assertEqual(status, -15, err)
        self.assertIsNone(CRASH_MARKERS.search(err), err)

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
