"""The web service under a flood of connections, on loopback: 64 idle
keep-alive connections and 64 that send their heads a byte at a time, or 64
that go on sending after their reply, from one address; or a stream of
connections from 79 addresses (127.0.0.2 to 127.0.0.80) that each send one
byte, more than the server holds, with more waiting in the kernel's queue;
or 256 connections from two addresses (each address's share) that send
400 requests at once for a public file and never read a reply, alone and
with the one-byte stream beside them. /health and a request with the token
are still answered (the goal is 2 s; the times are printed, and asserted
only loosely: the machine is shared), the slow heads are cut by the head
timeout, the clients that do not read are ended, and the process's memory
stays within the bound the transport documents. At the connection limit, a
client whose head arrives in two parts keeps its place while others make
way."""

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
# Pending heads (32 MiB for all connections together), 64 requests being
# served, each with up to 1 MiB of head and 64 KiB of body, and the rest of
# one reply for each of the 256 connections (the page, the largest, is
# under 64 KiB).
TRANSPORT_BOUND_KIB = (32 + 64 * (1 + 1 / 16)) * 1024 + 256 * 64
# Clients that never read: each address's share of connections, a small
# receive buffer set before connecting, and many requests for a public file
# sent at once.
NEVER_READ_ADDRESSES = ["127.0.0.2", "127.0.0.3"]
NEVER_READ_PER_ADDRESS = 128
NEVER_READ_BUFFER = 2048
NEVER_READ_REQUESTS = 400
NEVER_READ_REQUEST = b"GET /npm/qrcodejs@1.0.0/qrcode.min.js HTTP/1.1\r\nHost: localhost\r\n\r\n"
# A reply that takes no progress for the stall timeout (10 s) ends its
# connection: all of them are ended within this time of the measurements.
NEVER_READ_ENDED_WITHIN = 20
# At the connection limit: partial heads that stopped (many header lines
# each) from one address, and a stream of new connections from others,
# each sending two header lines and keeping them; the client sends a head
# in two parts this far apart (the first may be empty: a connection whose
# head is on its way), a few times.
STOPPED_HEADS = 99
STOPPED_HEAD = b"GET / HTTP/1.1\r\n" + b"X-Filler: a\r\n" * 90
CHURN_ADDRESSES = ["127.0.0.%d" % n for n in range(3, 11)]
CHURN_HEAD = b"GET / HTTP/1.1\r\nX-Churn: a\r\n"
CHURN_WORKERS = 4
CHURN_KEPT = 80  # per worker: more than the server holds, so it stays at its limit
CHURN_MAX_CONNECTIONS = 20000
CHURN_PAUSE = 0.002
CHURN_MAX_SECONDS = 30
SPLIT_PAUSE = 0.3
SPLIT_ROUNDS = 2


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


class OneByteFlood:
    """Threads opening connections from many addresses that each send one
    byte and are kept, FLOOD_AT_ONCE of them first, then more with a pause,
    until stopped, FLOOD_MAX_CONNECTIONS or FLOOD_MAX_SECONDS."""

    WORKERS = 4

    def __init__(self, port):
        self.port = port
        self.stop_event = threading.Event()
        self.lock = threading.Lock()
        self.opened = []
        self.made = 0
        self.deadline = time.monotonic() + FLOOD_MAX_SECONDS
        self.workers = [threading.Thread(target=self._flood, args=(w,)) for w in range(self.WORKERS)]

    def _flood(self, worker):
        n = worker
        while not self.stop_event.is_set() and time.monotonic() < self.deadline:
            with self.lock:
                if self.made >= FLOOD_MAX_CONNECTIONS:
                    return
                self.made += 1
            s = socket.socket()
            s.settimeout(1)
            try:
                s.bind((FLOOD_ADDRESSES[n % len(FLOOD_ADDRESSES)], 0))
                s.connect(("127.0.0.1", self.port))
                s.sendall(b"G")
            except OSError:
                s.close()
                continue
            n += self.WORKERS
            with self.lock:
                self.opened.append(s)
                full = len(self.opened) >= FLOOD_AT_ONCE
            if full:
                time.sleep(FLOOD_PAUSE)

    def start(self):
        """Starts the flood and returns once FLOOD_AT_ONCE connections are
        open (or its time is up)."""
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        self.limits = (soft, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, FLOOD_MAX_CONNECTIONS + 2000)), hard))
        for w in self.workers:
            w.start()
        while len(self.opened) < FLOOD_AT_ONCE and time.monotonic() < self.deadline:
            time.sleep(0.05)

    def running(self):
        return not self.stop_event.is_set() and time.monotonic() < self.deadline and self.made < FLOOD_MAX_CONNECTIONS

    def stop(self):
        self.stop_event.set()
        for w in self.workers:
            if w.is_alive():
                w.join()
        with self.lock:
            for s in self.opened:
                s.close()
            self.opened.clear()
        if hasattr(self, "limits"):
            resource.setrlimit(resource.RLIMIT_NOFILE, self.limits)


def open_never_reading(port):
    """The clients that never read: NEVER_READ_PER_ADDRESS connections from
    each of NEVER_READ_ADDRESSES, each with all its requests sent (as far as
    the server takes them within a moment)."""
    sockets = []
    requests = NEVER_READ_REQUEST * NEVER_READ_REQUESTS
    for address in NEVER_READ_ADDRESSES:
        for _ in range(NEVER_READ_PER_ADDRESS):
            s = socket.socket()
            sockets.append(s)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, NEVER_READ_BUFFER)
            s.bind((address, 0))
            s.settimeout(2)
            s.connect(("127.0.0.1", port))
            try:
                s.sendall(requests)
            except OSError:
                pass  # the server takes the rest later, or never
    return sockets


def open_sockets(pid):
    """How many sockets the process has open."""
    count = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                count += 1
        except OSError:
            pass
    return count


def ended_by_server(s):
    """Whether the server has closed this connection (its end or a reset
    arrived; whatever it sent before is left unread)."""
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class Flood(unittest.TestCase):
    def assertAnsweredInTime(self, timings, reply, limit=ANSWER_LIMIT):
        for name, (took, got) in timings.items():
            with self.subTest(name):
                self.assertEqual(got, 200)
                self.assertLess(took, limit)
        self.assertTrue(reply.get("success"), reply)

    def measure(self, server, rounds):
        """`rounds` pairs of /health and a token request: their times
        (lists of seconds) after checking every answer in time."""
        measured = [answer_times(server) for _ in range(rounds)]
        for timings, reply in measured:
            self.assertAnsweredInTime(timings, reply, FLOOD_ANSWER_LIMIT)
        return [t["/health"][0] for t, _ in measured], [t["token request"][0] for t, _ in measured]

    def test_one_byte_heads_from_many_addresses_leave_room_for_a_client(self):
        server = WebServer()
        flood = OneByteFlood(server.port)
        try:
            server.wait_listening()
            before = harness.status_kib(server.pid, "VmRSS")
            flood.start()
            rounds = [answer_times(server) for _ in range(FLOOD_ROUNDS)]
            flooded = flood.made
            still_flooding = flood.running()
            flood.stop()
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
            flood.stop()
            status, out, err = server.stop()
        self.assertEqual(status, -15, err)
        self.assertIsNone(CRASH_MARKERS.search(err), err)

    def test_clients_that_never_read_neither_hold_the_server_nor_stay(self):
        for with_one_byte_heads in (False, True):
            with self.subTest(one_byte_heads_beside=with_one_byte_heads):
                self.never_reading_clients(with_one_byte_heads)

    def never_reading_clients(self, with_one_byte_heads):
        server = WebServer()
        flood = OneByteFlood(server.port)
        attackers = []
        try:
            server.wait_listening()
            before = harness.status_kib(server.pid, "VmRSS")
            sockets_before = open_sockets(server.pid)
            attackers = open_never_reading(server.port)
            if with_one_byte_heads:
                flood.start()
            time.sleep(1)  # every reply the attackers' sockets take is written
            health, token = self.measure(server, FLOOD_ROUNDS)
            still_flooding = flood.running()
            flood.stop()
            peak = harness.status_kib(server.pid, "VmHWM")
            # The attackers' connections are ended while they still hold
            # them open and unread.
            started = time.monotonic()
            while open_sockets(server.pid) > sockets_before and time.monotonic() - started < NEVER_READ_ENDED_WITHIN:
                time.sleep(0.2)
            ended_after = time.monotonic() - started
            left = open_sockets(server.pid) - sockets_before
            print("\nload: %d clients never reading %d requests each%s; /health in %.3f s median, %.3f s max; "
                  "token request in %.3f s median, %.3f s max; all ended %.1f s after (%d left); "
                  "memory %d KiB before, peak %d KiB; load average %s"
                  % (len(attackers), NEVER_READ_REQUESTS,
                     " beside a flood of %d one-byte heads" % flood.made if with_one_byte_heads else "",
                     statistics.median(health), max(health), statistics.median(token), max(token), ended_after,
                     left, before, peak, open("/proc/loadavg").read().split()[:3]), flush=True)
            if with_one_byte_heads:
                self.assertTrue(still_flooding, "the flood ended before the measurements did")
            self.assertEqual(left, 0)
            self.assertLess(peak - before, TRANSPORT_BOUND_KIB)
        finally:
            flood.stop()
            for s in attackers:
                s.close()
            status, out, err = server.stop()
        self.assertEqual(status, -15, err)
        self.assertIsNone(CRASH_MARKERS.search(err), err)

    def test_a_head_arriving_in_two_parts_keeps_its_place_at_the_limit(self):
        server = WebServer()
        stop = threading.Event()
        stopped_heads = []
        made = [0]
        lock = threading.Lock()
        deadline = time.monotonic() + CHURN_MAX_SECONDS

        def churn(worker):
            kept = []
            n = worker
            while not stop.is_set() and time.monotonic() < deadline:
                with lock:
                    if made[0] >= CHURN_MAX_CONNECTIONS:
                        break
                    made[0] += 1
                s = socket.socket()
                s.settimeout(1)
                try:
                    s.bind((CHURN_ADDRESSES[n % len(CHURN_ADDRESSES)], 0))
                    s.connect(("127.0.0.1", server.port))
                    s.sendall(CHURN_HEAD)
                    kept.append(s)
                except OSError:
                    s.close()
                n += CHURN_WORKERS
                while len(kept) > CHURN_KEPT:
                    kept.pop(0).close()
                time.sleep(CHURN_PAUSE)
            for s in kept:
                s.close()

        workers = [threading.Thread(target=churn, args=(w,)) for w in range(CHURN_WORKERS)]
        answers = []
        try:
            server.wait_listening()
            for _ in range(STOPPED_HEADS):
                s = socket.socket()
                stopped_heads.append(s)
                s.bind(("127.0.0.2", 0))
                s.settimeout(5)
                s.connect(("127.0.0.1", server.port))
                s.sendall(STOPPED_HEAD)
            for w in workers:
                w.start()
            time.sleep(1.5)  # the server is at its limit
            page = b"/?token=" + server.token.encode()
            for path, split in [(b"/health", 1), (page, 1), (b"/health", 2), (page, 0)] * SPLIT_ROUNDS:
                head = b"GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" % path
                first = b"".join(line + b"\r\n" for line in head.split(b"\r\n")[:split])  # whole lines
                with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                    try:
                        s.sendall(first)
                        time.sleep(SPLIT_PAUSE)
                        s.sendall(head[len(first):])
                        answers.append(s.recv(64).split(b"\r\n")[0])
                    except OSError as e:
                        answers.append(repr(e).encode())
            churned = made[0]
            stopped_ended = sum(ended_by_server(s) for s in stopped_heads)
            print("\nload: %d stopped heads and %d connections churned at the limit; heads in two parts %.1f s "
                  "apart answered: %s; stopped heads ended: %d"
                  % (STOPPED_HEADS, churned, SPLIT_PAUSE, [a.decode("ascii", "replace") for a in answers],
                     stopped_ended), flush=True)
            self.assertTrue(not stop.is_set() and time.monotonic() < deadline and churned < CHURN_MAX_CONNECTIONS,
                            "the churn ended before the measurements did")
            self.assertEqual(answers, [b"HTTP/1.1 200 OK"] * len(answers))
            # Those that stopped went first: none of them was still held.
            self.assertEqual(stopped_ended, STOPPED_HEADS)
        finally:
            stop.set()
            for w in workers:
                w.join()
            for s in stopped_heads:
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
