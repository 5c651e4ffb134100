"""The web service against faulty clients, on loopback: requests cut off,
oversized, malformed or ambiguous, clients that stop sending (cut by the
10-second head timeout or the 30-second read timeout), and a port already
in use, and clients that leave while their derivation runs or waits. The
server answers each with a clear error or closes the connection, stays up,
keeps answering /health, and never crashes."""

import json
import os
import re
import resource
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CRASH_MARKERS, WebServer  # noqa: E402
from krv99test.web import BUSY, free_port, generate_at_once, generate_body  # noqa: E402

READ_TIMEOUT = 30  # the server's whole-request read timeout
HEAD_TIMEOUT = 10  # from a request's first byte to the end of its head
# Only ever waited out when the server fails to cut a client.
CUT_LIMIT = READ_TIMEOUT * 3
# The API's longest body: a 65536-byte secret and passphrase in six-byte
# escapes, and 4096 bytes for the rest.
BODY_LIMIT = 2 * 6 * 65536 + 4096


def exchange(server, data, half_close=True, timeout=60):
    """Sends `data`, then (half_close) says it sends no more; returns all the
    server sends until it closes the connection."""
    return server.raw(data, timeout=timeout, half_close=half_close)


def responses(raw):
    """The status codes of the HTTP responses in `raw`."""
    return [int(m) for m in re.findall(rb"HTTP/1\.1 (\d{3}) ", raw)]


class ServerFixture(unittest.TestCase):
    """One server for a class's cases; after each case it is still up and
    answers /health."""

    @classmethod
    def setUpClass(cls):
        cls.server = WebServer()
        cls.server.wait_listening()
        cls.api = ("/api/generate?token=" + cls.server.token).encode()

    @classmethod
    def tearDownClass(cls):
        status, out, err = cls.server.stop()
        # The web service has no interrupt handler: SIGTERM ends it plainly.
        assert status == -15, (status, err)
        assert not CRASH_MARKERS.search(err), err

    def tearDown(self):
        self.assertIsNone(self.server.proc.poll(), "the server ended")
        conn = self.server.connection(timeout=30)
        conn.request("GET", "/health")
        r = conn.getresponse()
        self.assertEqual((r.status, r.read()), (200, harness.krv99test.health_body()))
        conn.close()

    def post(self, headers, body=b""):
        return b"POST " + self.api + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + b"\r\n" + body


class Faults(ServerFixture):
    def test_malformed_requests(self):
        cases = [
            ("not HTTP", b"\x00\xff\xfe garbage\r\n\r\n", 400),
            ("no version", b"GET /health\r\n\r\n", 400),
            ("bare line feeds only", b"GET /health\n", 400),
            ("bad method token", b"G\x01T /health HTTP/1.1\r\nHost: localhost\r\n\r\n", 400),
            ("negative length", self.post(b"Content-Length: -5\r\n"), None),
            ("bad chunk size", self.post(b"Transfer-Encoding: chunked\r\n", b"zz\r\nabc\r\n0\r\n\r\n"), None),
            ("compressed body", self.post(b"Content-Encoding: gzip\r\nContent-Length: 4\r\n", b"\x1f\x8b\x08\x00"),
             None),
            ("not JSON", self.post(b"Content-Length: 5\r\n", b'{"a":'), None),
            ("JSON of the wrong kind", self.post(b"Content-Length: 15\r\n", b'{"secret":1234}'), None),
        ]
        for name, data, want in cases:
            with self.subTest(name):
                raw = exchange(self.server, data)
                got = responses(raw)
                self.assertEqual(len(got), 1, raw[:300])
                if want is not None:
                    self.assertEqual(got[0], want, raw[:300])
                else:
                    # Told plainly: an error status, or the API's own refusal.
                    self.assertTrue(got[0] >= 400 or b'"success":false' in raw, raw[:300])
                    self.assertNotIn(b'"success":true', raw)

    def test_oversized_requests(self):
        cases = [
            ("body over the limit", self.post(b"Content-Length: %d\r\n" % (BODY_LIMIT + 1), b"x" * (BODY_LIMIT + 1)),
             413),
            ("length of a terabyte", self.post(b"Content-Length: 1000000000000\r\n"), 413),
            ("chunked body over the limit",
             self.post(b"Transfer-Encoding: chunked\r\n",
                       (b"8000\r\n" + b"x" * 0x8000 + b"\r\n") * (BODY_LIMIT // 0x8000 + 1) + b"0\r\n\r\n"),
             413),
            ("one huge header", b"GET /health HTTP/1.1\r\nHost: localhost\r\nX-A: " + b"a" * (2 << 20) + b"\r\n\r\n", 431),
            ("many headers",
             b"GET /health HTTP/1.1\r\n" + b"".join(b"X-%d: y\r\n" % i for i in range(200000)) + b"\r\n", 431),
            ("huge target", b"GET /health?" + b"a" * (2 << 20) + b" HTTP/1.1\r\nHost: localhost\r\n\r\n", None),
        ]
        for name, data, want in cases:
            with self.subTest(name):
                raw = exchange(self.server, data)
                got = responses(raw)
                self.assertLessEqual(len(got), 1, raw[:300])
                if got:
                    self.assertEqual(got[0], want or got[0], raw[:300])
                    self.assertGreaterEqual(got[0], 400, raw[:300])

    def test_truncated_requests(self):
        # The client says it sends no more before the request is whole.
        cases = [
            ("body cut short", self.post(b"Content-Length: 100\r\n", b'{"secret":"abc')),
            ("chunk cut short", self.post(b"Transfer-Encoding: chunked\r\n", b"40\r\n{\"secret\"")),
            ("head cut short", b"POST " + self.api + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le"),
            ("request line cut short", b"POST /api/gen"),
        ]
        for name, data in cases:
            with self.subTest(name):
                raw = exchange(self.server, data)
                self.assertLessEqual(len(responses(raw)), 1, raw[:300])
                self.assertNotIn(b'"success":true', raw)

    def test_ambiguous_framing_is_never_read_as_two_requests(self):
        # When a request's end is ambiguous, a server that picks one reading
        # can be made to take the rest of the body for a second request
        # (which a proxy in front would never have seen).
        smuggled = b"GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"
        cases = [
            ("two different lengths",
             self.post(b"Content-Length: 2\r\nContent-Length: %d\r\n" % (2 + len(smuggled)), b"{}" + smuggled)),
            ("length and chunked",
             self.post(b"Content-Length: %d\r\nTransfer-Encoding: chunked\r\n" % (7 + len(smuggled)),
                       b"2\r\n{}\r\n0\r\n\r\n" + smuggled)),
        ]
        for name, data in cases:
            with self.subTest(name):
                raw = exchange(self.server, data)
                got = responses(raw)
                self.assertEqual(len(got), 1, raw[:600])
                if name == "two different lengths":
                    self.assertEqual(got, [400], raw[:600])


class ReadTimeout(ServerFixture):
    """Waits out the real read timeout: run once, in the plain stage."""

    def test_clients_that_stop_sending_are_cut(self):
        # Three clients stall at once: in the head, in the body, and after
        # connecting without a byte. Each is cut by its timeout (the head's,
        # or the whole request's), and the server answers others meanwhile.
        # The body's stall is the transport's time-out, answered 408 like
        # its other limits, not a request the handler judged.
        stalls = [
            (b"GET /health HTTP/1.1\r\nHost: localhost\r\n", HEAD_TIMEOUT, []),
            (self.post(b"Content-Length: 100\r\n", b'{"secret":"half'), READ_TIMEOUT, [408]),
            (self.post(b"Transfer-Encoding: chunked\r\n", b'40\r\n{"secret":"half'), READ_TIMEOUT, [408]),
            (b"", READ_TIMEOUT, []),
        ]
        results = [None] * len(stalls)

        def stall(i, data):
            start = time.monotonic()
            try:
                raw = exchange(self.server, data, half_close=False, timeout=CUT_LIMIT)
                results[i] = ("closed", raw, time.monotonic() - start)
            except socket.timeout:
                results[i] = ("never cut", b"", time.monotonic() - start)

        threads = [threading.Thread(target=stall, args=(i, d)) for i, (d, _, _) in enumerate(stalls)]
        for t in threads:
            t.start()
        time.sleep(1)
        for _ in range(20):  # answered while the stalled ones wait
            self.tearDown()
        for t in threads:
            t.join()
        for (outcome, raw, took), (data, timeout, want) in zip(results, stalls):
            with self.subTest(data=data[:40]):
                self.assertEqual(outcome, "closed")
                self.assertEqual(responses(raw), want, raw[:300])
                self.assertNotIn(b'"success":true', raw)
                # Cut by the server, not by anything sent: no earlier than the
                # timeout it documents.
                self.assertGreaterEqual(took, timeout - 1)


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class ClientsLeave(unittest.TestCase):
    def test_a_client_that_leaves_gives_its_place_back(self):
        # Two derivations at a time and sixteen waiting (never timed out):
        # eighteen requests fill the gate, so a nineteenth is busy while they
        # hold their places. Their clients leave after 0.3 s: the two running
        # stop, the sixteen waiting leave the queue, and the next request is
        # derived.
        port = free_port()
        server = WebServer([f"127.0.0.1:{port}", "2", "16"], port=port, program=os.environ["WEB_GATE_SERVER"])
        self.addCleanup(server.stop)
        clients = []
        for i in range(18):
            body = generate_body(secret=f"leaving secret {i:02d}", word_count=9)
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.sendall(b"POST /api/generate?token=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n%s"
                      % (server.token.encode(), len(body), body))
            clients.append(s)
        time.sleep(0.3)
        for s in clients:
            s.close()
        time.sleep(1)
        before = cpu_seconds(server.pid)
        time.sleep(1)
        spent = cpu_seconds(server.pid) - before
        # A slow build may take a moment to see them all go: busy replies
        # are retried for a while (with the places kept, they never end).
        deadline = time.monotonic() + 30
        while True:
            status, _, data = server.request("POST", "/api/generate",
                                             body=generate_body(secret="the next one", word_count=9),
                                             token=server.token, timeout=600)
            if status != 503 or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual(status, 200, data)
        self.assertEqual(len(json.loads(data)["result"].split()), 9)
        # No derivation runs on for a client that left (two would take about
        # two processors' time).
        self.assertLess(spent, 0.5)
        status, out, err = server.stop()
        self.assertIsNone(CRASH_MARKERS.search(err), err)


def limits(address_space, stack=None):
    """A preexec function that caps the address space (and the default stack
    of new threads, which glibc takes from the stack limit)."""
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        if stack is not None:
            resource.setrlimit(resource.RLIMIT_STACK, (stack, stack))
    return apply


@unittest.skipIf(harness.krv99test.address_sanitized(), "AddressSanitizer needs an uncapped address space")
class OutOfResources(unittest.TestCase):
    def test_no_thread_to_serve_gets_a_busy_reply(self):
        # Every thread would need a 1 GiB stack under a 768 MiB cap: none
        # starts. Each request is told the server is busy, never dropped.
        server = WebServer(preexec=limits(768 << 20, stack=1 << 30))
        self.addCleanup(server.stop)
        for method, path, body in [("GET", "/health", None), ("POST", "/api/generate", generate_body())]:
            with self.subTest(path):
                status, headers, data = server.request(method, path, body=body, token=server.token, timeout=30)
                self.assertEqual((status, headers["content-type"], data), (503, "application/json", BUSY))
        self.assertIsNone(server.proc.poll())

    def test_little_address_space_queues_the_derivations(self):
        # Room for one derivation (about 90 MiB at start, 400 MiB more while
        # one runs, its 256 MiB and its threads): four requests at once wait
        # for a place instead of failing to map their memory.
        server = WebServer(preexec=limits(700 << 20))
        self.addCleanup(server.stop)
        replies = generate_at_once(server, [f"capped secret {i}" for i in range(4)], timeout=600)
        for status, data in replies:
            self.assertNotIn(b"cannot allocate", data)
            if status != 503:
                self.assertEqual(status, 200, data)
                self.assertEqual(len(json.loads(data)["result"].split()), 9)
        self.assertIn(200, [status for status, _ in replies])
        self.assertIsNone(server.proc.poll())


class PortInUse(unittest.TestCase):
    def test_port_taken(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            server = WebServer(port=port)
            try:
                server.proc.wait(timeout=60)
            finally:
                status, out, err = server.stop()
        self.assertEqual(status, 1, err)
        self.assertEqual(server.banner, "")  # no URL, no browser: the port is not ours
        self.assertRegex(err, r"❌ Server error: .*address already in use")
        self.assertEqual(err.count("\n"), 1, err)
        self.assertFalse(CRASH_MARKERS.search(err), err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
