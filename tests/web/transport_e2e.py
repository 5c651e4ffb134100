"""The web service's transport against the built program: heads whose
framing a proxy could read otherwise, the headers every reply carries,
"Expect: 100-continue" answered only once the body is wanted, and the Host
check (of the Host header and of absolute-form targets) that keeps pages of
other sites (DNS rebinding) away from a service on loopback."""

import json
import os
import socket
import sys
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
from krv99test import web as webtest  # noqa: E402

SECURITY = {
    "cache-control": "no-store",
    "referrer-policy": "no-referrer",
    "x-content-type-options": "nosniff",
    "x-frame-options": "DENY",
}
NO_LOADS = "default-src 'none'; frame-ancestors 'none'"
HOST_REFUSED = b'{"success":false,"error":"Host not allowed"}\n'


def start(args):
    port = webtest.free_port()
    return webtest.Server(args + ["--listen", f"127.0.0.1:{port}"], port=port)


class Transport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = start([])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def exchange(self, data):
        """Everything the server sends until it closes the connection; a
        connection left open fails the test by the timeout."""
        return self.server.raw(data, timeout=30)

    def test_heads_a_proxy_could_split_otherwise(self):
        # Each head is followed by bytes that would pass for a second request
        # were the first one's end read differently.
        smuggled = b"GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"
        post = f"POST /api/generate?token={self.server.token} HTTP/1.1\r\n".encode()
        cases = [
            ("space before the colon of Content-Length",
             post + b"Host: localhost\r\nContent-Length : %d\r\n\r\n" % len(smuggled) + smuggled),
            ("space before the colon of Transfer-Encoding",
             post + b"Host: localhost\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + smuggled),
            ("obs-fold", post + b"Host: localhost\r\nX-A: a\r\n folded\r\nContent-Length: 0\r\n\r\n" + smuggled),
            ("NUL in a value", post + b"Host: localhost\r\nX-A: a\x00b\r\nContent-Length: 0\r\n\r\n" + smuggled),
            ("space in a field name", post + b"Host: localhost\r\nX A: 1\r\nContent-Length: 0\r\n\r\n" + smuggled),
            ("HTTP/1.1 without Host", post + b"Content-Length: 0\r\n\r\n" + smuggled),
            ("two Host fields", post + b"Host: localhost\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n" + smuggled),
        ]
        for name, data in cases:
            with self.subTest(name):
                raw = self.exchange(data)
                self.assertEqual(raw.count(b"HTTP/1.1 "), 1, raw)
                self.assertTrue(raw.startswith(b"HTTP/1.1 400 Bad Request\r\n"), raw)
                self.assertIn(b"\r\nConnection: close\r\n", raw)

    def test_every_reply_is_kept_from_caches_referrers_sniffing_and_frames(self):
        token = self.server.token
        bip39 = json.dumps({"secret": "abcdefgh", "mode": 1, "wordCount": 12}).encode()
        cases = [
            ("page", "GET", "/", None, token, 200, None),
            ("API success", "POST", "/api/generate", bip39, token, 200, NO_LOADS),
            ("API error", "POST", "/api/generate", b"{}", token, 200, NO_LOADS),
            ("API method refused", "GET", "/api/generate", None, token, 405, NO_LOADS),
            ("no token", "GET", "/", None, None, 401, NO_LOADS),
            ("health", "GET", "/health", None, None, 200, NO_LOADS),
        ]
        for name, method, path, body, tok, status, csp in cases:
            with self.subTest(name):
                got_status, headers, _ = self.server.request(method, path, body=body, token=tok)
                self.assertEqual(got_status, status)
                for key, value in SECURITY.items():
                    self.assertEqual(headers.get(key), value, key)
                if csp is None:  # the page's own policy: still never framed
                    self.assertIn("frame-ancestors 'none'", headers["content-security-policy"])
                else:
                    self.assertEqual(headers["content-security-policy"], csp)

    def test_replies_the_transport_makes_itself(self):
        cases = [
            ("malformed request line", b"GET /health\r\n\r\n", b"400 "),
            ("head over the limit", b"GET /health HTTP/1.1\r\n" + b"X-A: b\r\n" * 200 + b"\r\n", b"431 "),
        ]
        for name, data, status in cases:
            with self.subTest(name):
                raw = self.exchange(data)
                head = raw.split(b"\r\n\r\n")[0].decode()
                self.assertTrue(head.startswith("HTTP/1.1 " + status.decode()), head)
                lines = {k.lower(): v for k, v in (line.split(": ", 1) for line in head.split("\r\n")[1:])}
                for key, value in dict(SECURITY, **{"content-security-policy": NO_LOADS}).items():
                    self.assertEqual(lines.get(key), value, key)


    def test_continue_only_for_a_request_whose_body_is_read(self):
        body = json.dumps({"secret": "abcdefgh", "mode": 1, "wordCount": 12}).encode()

        def head(token):
            query = f"?token={token}" if token else ""
            return (f"POST /api/generate{query} HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
                    f"Content-Length: {len(body)}\r\n\r\n").encode()

        # Refused before its body: the final reply alone, no "100 Continue".
        raw = self.exchange(head(None))
        self.assertTrue(raw.startswith(b"HTTP/1.1 401 "), raw[:200])
        self.assertNotIn(b" 100 ", raw)
        self.assertEqual(raw.count(b"HTTP/1.1 "), 1, raw[:300])
        # Accepted: "100 Continue" first, then the body is read and answered.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as s:
            s.sendall(head(self.server.token))
            first = s.recv(65536)
            self.assertEqual(first, b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(body)
            rest = b""
            while b'"success":true' not in rest:
                chunk = s.recv(65536)
                if not chunk:
                    break
                rest += chunk
        self.assertTrue(rest.startswith(b"HTTP/1.1 200 "), rest[:200])
        self.assertIn(b'"success":true', rest)


class HostCheck(unittest.TestCase):
    def test_loopback_names_only_on_a_loopback_service(self):
        loopback = ["localhost", "LOCALHOST:{port}", "127.0.0.1", "127.0.0.1:{port}", "[::1]", "[::1]:{port}"]
        other = ["evil.example", "evil.example:{port}", "127.0.0.1.evil.example", "192.168.1.10:{port}"]
        modes = [("internal", [], False), ("external", ["--web-mode", "external"], True),
                 ("trust proxy", ["--trust-proxy"], True)]
        for mode, args, any_host in modes:
            server = start(args)
            try:
                for host in loopback + other:
                    host = host.format(port=server.port)
                    allowed = any_host or host in [h.format(port=server.port) for h in loopback]
                    with self.subTest(mode=mode, host=host):
                        # Refused before the token check, /health included.
                        for path, token, want in [("/", None, 401), ("/", server.token, 200),
                                                  ("/health", None, 200)]:
                            status, headers, body = server.request("GET", path, headers={"Host": host},
                                                                   token=token)
                            if allowed:
                                self.assertEqual(status, want, path)
                            else:
                                self.assertEqual((status, headers["content-type"], body),
                                                 (421, "application/json", HOST_REFUSED), path)
            finally:
                server.stop()

    def test_absolute_form_targets_pass_the_same_check(self):
        # The host an absolute-form target names is the request's host: on a
        # loopback service it must be a loopback name, whatever the Host
        # header says; the path after it is served as usual.
        health = b'{"status":"ok"'
        for mode, args, any_host in [("internal", [], False), ("external", ["--web-mode", "external"], True)]:
            server = start(args)
            try:
                cases = [
                    ("http://evil.example/health", False),
                    ("http://127.0.0.1@evil.example/health", False),
                    ("HTTP://EVIL.EXAMPLE:{port}/health", False),
                    ("http://127.0.0.1:{port}/health", True),
                    ("http://localhost/health?x=1", True),
                    ("http://[::1]:{port}/health", True),
                ]
                for target, loopback in cases:
                    target = target.format(port=server.port)
                    with self.subTest(mode=mode, target=target):
                        raw = server.raw(f"GET {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
                                         .encode(), timeout=30)
                        if loopback or any_host:
                            self.assertTrue(raw.startswith(b"HTTP/1.1 200 "), raw[:200])
                            self.assertIn(health, raw)
                        else:
                            self.assertTrue(raw.startswith(b"HTTP/1.1 400 "), raw[:200])
                            self.assertTrue(raw.endswith(HOST_REFUSED), raw[-200:])
                # The token in an absolute-form target's query counts.
                raw = server.raw(f"GET http://127.0.0.1:{server.port}/?token={server.token} HTTP/1.1\r\n"
                                 "Host: localhost\r\nConnection: close\r\n\r\n".encode(), timeout=30)
                self.assertTrue(raw.startswith(b"HTTP/1.1 200 "), raw[:200])
                self.assertIn(b"<!DOCTYPE html>", raw[:4000])
            finally:
                server.stop()


if __name__ == "__main__":
    unittest.main()
