"""The web service's HTTP interface against the built program: token rules,
the reply of every failure, request decoding, both engines (checked against
independent implementations), the page, the health route and the bounds on
what a request may send."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test import web as webtest  # noqa: E402
from krv99test.reference import bip39_mnemonic as bip39_reference  # noqa: E402
from krv99test.reference import krv99_mnemonic as krv99_reference  # noqa: E402

JSON = "application/json"
UNAUTHORIZED = b'{"success":false,"error":"Unauthorized"}\n'
INVALID = b'{"success":false,"error":"Invalid request"}\n'
TOO_SHORT = b'{"success":false,"error":"secret must be at least 8 characters"}\n'
DIGITS = b'{"success":false,"error":"secret cannot be numbers only - please include letters or symbols"}\n'
HEALTH = krv99test.health_body()
# The longest body read: a 65536-byte secret and passphrase written wholly in
# six-byte escapes, and 4096 bytes for the rest.
BODY_LIMIT = 2 * 6 * 65536 + 4096
# On every reply but the page, in this order on replies written by hand.
SECURITY_HEADERS = (b"Cache-Control: no-store\r\n"
                    b"Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
                    b"Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n")


def ok_reply(result):
    return json.dumps({"success": True, "result": result}, separators=(",", ":")).encode() + b"\n"


class ServerCase(unittest.TestCase):
    """A server of the class's own, and requests to it."""

    @classmethod
    def setUpClass(cls):
        cls.port = webtest.free_port()
        cls.server = webtest.Server(["--listen", f"127.0.0.1:{cls.port}"], port=cls.port)
        assert cls.server.token, cls.server.stdout
        cls.token = cls.server.token

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def req(self, method, path, body=None, headers=None, token=None):
        return self.server.request(method, path, body=body, headers=headers, token=token)

    def generate(self, body, headers=None):
        return self.req("POST", "/api/generate", body=body, headers=headers, token=self.token)

    def assertReply(self, reply, status, ctype, body):
        got_status, got_headers, got_body = reply
        self.assertEqual(got_status, status)
        self.assertEqual(got_headers.get("content-type"), ctype)
        self.assertEqual(got_body, body)


class WebAPI(ServerCase):
    # --- the failure table of /api/generate, in the order the checks run ---

    def test_failure_table(self):
        plain = "text/plain; charset=utf-8"
        rows = [
            (("GET", None, None), 401, JSON, UNAUTHORIZED),
            (("POST", b"{}", None), 401, JSON, UNAUTHORIZED),
            (("POST", b"{}", "0" * 64), 401, JSON, UNAUTHORIZED),
            (("GET", None, self.token), 405, plain, b"Method not allowed\n"),
            (("PUT", b"{}", self.token), 405, plain, b"Method not allowed\n"),
            (("DELETE", None, self.token), 405, plain, b"Method not allowed\n"),
            (("PATCH", b"{}", self.token), 405, plain, b"Method not allowed\n"),
            (("OPTIONS", None, self.token), 405, plain, b"Method not allowed\n"),
            (("TRACE", None, self.token), 405, plain, b"Method not allowed\n"),
            (("POST", b"not json", self.token), 200, JSON, INVALID),
            (("POST", b"{}", self.token), 200, JSON, TOO_SHORT),
            (("POST", b'{"secret":"1234567"}', self.token), 200, JSON, TOO_SHORT),
            (("POST", b'{"secret":"12345678"}', self.token), 200, JSON, DIGITS),
            (("POST", b'{"secret":"  abc  "}', self.token), 200, JSON, TOO_SHORT),  # not trimmed: 7 bytes
            (("POST", b'{"secret":"abcdefgh","mode":2}', self.token), 200, JSON,
             b'{"success":false,"error":"Invalid mode"}\n'),
            (("POST", b'{"secret":"abcdefgh","mode":-1}', self.token), 200, JSON,
             b'{"success":false,"error":"Invalid mode"}\n'),
            (("POST", b'{"secret":"abcdefgh","mode":1,"wordCount":18}', self.token), 200, JSON,
             b'{"success":false,"error":"invalid BIP39 word count: 18 (must be 12 or 24)"}\n'),
            (("POST", b'{"secret":"abcdefgh","mode":1}', self.token), 200, JSON,
             b'{"success":false,"error":"invalid BIP39 word count: 0 (must be 12 or 24)"}\n'),
        ]
        for (method, body, token), status, ctype, want in rows:
            with self.subTest(method=method, body=body, token=token):
                reply = self.req(method, "/api/generate", body=body, token=token)
                self.assertReply(reply, status, ctype, want)
                if status == 405:
                    self.assertEqual(reply[1].get("x-content-type-options"), "nosniff")

    def test_engine_refusal_of_a_negative_count(self):
        status, headers, body = self.generate(b'{"secret":"abcdefgh","mode":0,"wordCount":-3}')
        self.assertEqual((status, headers["content-type"]), (200, JSON))
        reply = json.loads(body)
        self.assertEqual(reply["success"], False)
        self.assertTrue(reply["error"])
        self.assertEqual(list(reply), ["success", "error"])

    def test_head_of_generate_gets_the_405_status(self):
        status, _, body = self.req("HEAD", "/api/generate", token=self.token)
        self.assertEqual((status, body), (405, b""))

    # --- the token ---

    def test_token_rules(self):
        t = self.token
        passes, fails = 405, 401  # a GET to the API tells which side of the check it landed on
        cases = [
            ("query", f"/api/generate?token={t}", {}, passes),
            ("header", "/api/generate", {"X-Access-Token": t}, passes),
            ("header, any case of the name", "/api/generate", {"x-access-TOKEN": t}, passes),
            ("wrong query beats right header", "/api/generate?token=" + "0" * 64, {"X-Access-Token": t}, fails),
            ("empty query gives way to header", "/api/generate?token=", {"X-Access-Token": t}, passes),
            ("escaped query is decoded", "/api/generate?token=" + "".join(f"%{ord(c):02x}" for c in t), {},
             passes),
            ("first query value counts", f"/api/generate?token={t}&token=x", {}, passes),
            ("63 characters", f"/api/generate?token={t[:63]}", {}, fails),
            ("65 characters", f"/api/generate?token={t}0", {}, fails),
            ("upper case", f"/api/generate?token={t.upper()}", {}, fails),
            ("63 in the header", "/api/generate", {"X-Access-Token": t[:63]}, fails),
            ("header is not percent-decoded", "/api/generate", {"X-Access-Token": "%" + f"{ord(t[0]):02x}" + t[1:]},
             fails),
            ("missing", "/api/generate", {}, fails),
        ]
        for name, path, headers, want in cases:
            with self.subTest(name):
                status, _, _ = self.req("GET", path, headers=headers)
                self.assertEqual(status, want)

    # --- decoding over HTTP ---

    def test_decoding(self):
        secret = "abcdefgh"
        want = ok_reply(bip39_reference(secret, "pp", 12))
        bodies = [
            b'{"secret":"abcdefgh","passphrase":"pp","mode":1,"wordCount":12}',
            b'{"Secret":"abcdefgh","PASSPHRASE":"pp","Mode":1,"WORDCOUNT":12,"unknown":[1,{"secret":"x"}]}',
            b'{"secret":"zzzzzzzz","secret":"abcdefgh","passphrase":"pp","mode":1,"wordCount":12} trailing',
            b'  {"secret":"abcdefgh","passphrase":"pp","mode":1,"wordCount":12,"mode":null}{',
        ]
        for body in bodies:
            with self.subTest(body=body):
                self.assertReply(self.generate(body), 200, JSON, want)
        for body in [b"", b"   ", b"[]", b'"x"', b'{"mode":"bip39","secret":"abcdefgh"}',
                     b'{"secret":"abcdefgh","mode":1,"wordCount":12.0}', b'{"secret":"abcdefgh","wordCount":1e1}',
                     b'{"secret":"abcdefgh","wordCount":4294967296}', b'{"secret":12345678}',
                     b'{"secret":"abcdefgh"', b'\xef\xbb\xbf{"secret":"abcdefgh","mode":1,"wordCount":12}']:
            with self.subTest(body=body):
                self.assertReply(self.generate(body), 200, JSON, INVALID)
        self.assertReply(self.generate(b"null"), 200, JSON, TOO_SHORT)  # all fields zero
        # The content type of the request is not looked at.
        self.assertReply(self.generate(bodies[0], headers={"Content-Type": "text/plain"}), 200, JSON, want)

    # --- the engines ---

    def test_bip39_both_counts_repeatably(self):
        for count in (12, 24):
            body = webtest.generate_body(secret="Tr0ub4dor & 3", passphrase=" with spaces ", mode=1,
                                         word_count=count)
            first = self.generate(body)
            self.assertReply(first, 200, JSON, ok_reply(bip39_reference("Tr0ub4dor & 3", " with spaces ", count)))
            self.assertEqual(self.generate(body), first)

    # --- the page and the catch-all route ---

    def test_page(self):
        for path, headers, token in [("/", {}, self.token), ("/index.html", {}, self.token),
                                     ("/api/generate/", {}, self.token), ("/health/x", {}, self.token),
                                     ("/", {"X-Access-Token": self.token}, None)]:
            with self.subTest(path=path, headers=headers):
                status, got_headers, body = self.req("GET", path, headers=headers, token=token)
                self.assertEqual(status, 200)
                self.assertEqual(got_headers["content-type"], "text/html; charset=utf-8")
                page = body.decode()
                for marker in ("{{TOKEN}}", "{{VERSION}}", "{{ALLOWED_CHARS}}", "{{TIMEZONES}}"):
                    self.assertNotIn(marker, page)
                self.assertIn(f'"{self.token}"', page)  # the banner's token, as the page's constant
        for method in ("POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE"):
            with self.subTest(method=method):
                status, headers, _ = self.req(method, "/anything", token=self.token)
                self.assertEqual((status, headers["content-type"]), (200, "text/html; charset=utf-8"))

    def test_page_without_token(self):
        # The page's own address, as a browser reloads it (the page drops the
        # token from its address), gets a page saying the link has expired.
        for method, path in [("GET", "/"), ("GET", "/?token=" + "0" * 64), ("HEAD", "/")]:
            with self.subTest(method=method, path=path):
                status, headers, body = self.req(method, path)
                self.assertEqual((status, headers["content-type"]), (401, "text/html; charset=utf-8"))
                if method == "GET":
                    self.assertIn(b"<h1>This link has expired</h1>", body)
                    self.assertIn(b"Open the address printed in the terminal", body)
                    self.assertNotIn(b"<script", body)
        for method, path in [("GET", "/index.html"), ("POST", "/"), ("GET", "/api/generate/"),
                             ("DELETE", "/x?token=")]:
            with self.subTest(method=method, path=path):
                self.assertReply(self.req(method, path), 401, JSON, UNAUTHORIZED)

    def test_health(self):
        want = HEALTH
        for method in ("GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE"):
            with self.subTest(method=method):
                self.assertReply(self.req(method, "/health"), 200, JSON, want)
        status, headers, body = self.req("HEAD", "/health")
        self.assertEqual((status, body), (200, b""))
        # A wrong token makes no difference here.
        self.assertReply(self.req("GET", "/health?token=wrong"), 200, JSON, want)

    def test_replies_are_whole_and_uncompressed(self):
        status, headers, body = self.req("GET", "/health", headers={"Range": "bytes=0-3",
                                                                     "Accept-Encoding": "gzip, br"})
        self.assertEqual((status, body), (200, HEALTH))
        self.assertNotIn("content-encoding", headers)

    def test_method_the_library_does_not_know(self):
        reply = self.server.raw(b"BREW /health HTTP/1.1\r\nHost: localhost\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply)

    # --- bounds on what a request may send ---

    def test_body_at_the_limit_is_read(self):
        body = b'{"secret":"abcdefgh","mode":1,"wordCount":12}'
        body += b" " * (BODY_LIMIT - len(body))
        self.assertReply(self.generate(body), 200, JSON, ok_reply(bip39_reference("abcdefgh", "", 12)))

    def test_body_over_the_limit_is_refused_unread(self):
        # Only the head is sent: the reply must come without the body.
        head = (f"POST /api/generate?token={self.token} HTTP/1.1\r\nHost: localhost\r\n"
                f"Content-Length: {BODY_LIMIT + 1}\r\n\r\n").encode()
        reply = self.server.raw(head)
        self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply)
        self.assertIn(b"\r\nConnection: close\r\n", reply)
        self.assertIn(b"Content-Type: application/json\r\n", reply)
        self.assertTrue(reply.endswith(b'\r\n\r\n{"success":false,"error":"request body too large"}\n'), reply)

    def test_chunked_bodies(self):
        def chunked(pieces):
            out = b""
            for p in pieces:
                out += f"{len(p):x};ext=1\r\n".encode() + p + b"\r\n"
            return out + b"0\r\nTrailer: x\r\n\r\n"

        head = f"POST /api/generate?token={self.token} HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n" \
               "Connection: close\r\n\r\n"
        good = chunked([b'{"secret":"abc', b'defgh","mode":1,', b'"wordCount":12}'])
        reply = self.server.raw(head.encode() + good)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        self.assertTrue(reply.endswith(b"\r\n\r\n" + ok_reply(bip39_reference("abcdefgh", "", 12))), reply)

        too_big = chunked([b" " * (BODY_LIMIT // 2), b" " * (BODY_LIMIT // 2 + 1)])
        reply = self.server.raw(head.encode() + too_big)
        self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply)

        broken = b"zz\r\nabc\r\n0\r\n\r\n"
        reply = self.server.raw(head.encode() + broken)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        self.assertTrue(reply.endswith(b"\r\n\r\n" + INVALID), reply)

    def test_unclear_framing_is_refused(self):
        smuggled = b"GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"
        start = f"POST /api/generate?token={self.token} HTTP/1.1\r\nHost: localhost\r\n".encode()
        cases = [
            ("two lengths", b"Content-Length: 2\r\nContent-Length: 40\r\n\r\n{}" + smuggled, b"400 Bad Request"),
            ("a length that is no number", b"Content-Length: -5\r\n\r\n{}", b"400 Bad Request"),
            ("another coding", b"Transfer-Encoding: gzip\r\n\r\n{}", b"501 Not Implemented"),
            ("two codings", b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             b"501 Not Implemented"),
        ]
        for name, rest, text in cases:
            with self.subTest(name):
                reply = self.server.raw(start + rest)
                self.assertEqual(reply.count(b"HTTP/1.1 "), 1, reply)
                self.assertTrue(reply.startswith(b"HTTP/1.1 " + text + b"\r\n"), reply)
                self.assertIn(b"\r\nConnection: close\r\n", reply)
                self.assertTrue(reply.endswith(b"\r\n\r\n" + text), reply)
        # Both a length and chunked: the chunks count, and the connection
        # ends with the reply, so the rest is never read as a request.
        body = b"2\r\n{}\r\n0\r\n\r\n"
        reply = self.server.raw(start + b"Content-Length: %d\r\nTransfer-Encoding: chunked\r\n\r\n" %
                                (len(body) + len(smuggled)) + body + smuggled)
        self.assertEqual(reply.count(b"HTTP/1.1 "), 1, reply)
        self.assertTrue(reply.endswith(b"\r\n\r\n" + TOO_SHORT), reply)

    def test_refusal_reaches_a_client_still_sending(self):
        # The whole oversized body is sent before the reply is read.
        body = b"x" * (1 << 20)
        head = (f"POST /api/generate?token={self.token} HTTP/1.1\r\nHost: localhost\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        reply = self.server.raw(head + body)
        self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply[:200])
        self.assertTrue(reply.endswith(b'{"success":false,"error":"request body too large"}\n'), reply[-200:])

    def test_post_without_a_body(self):
        reply = self.server.raw(f"POST /api/generate?token={self.token} HTTP/1.1\r\nHost: localhost\r\n"
                                "Connection: close\r\n\r\n".encode())
        self.assertTrue(reply.endswith(b"\r\n\r\n" + INVALID), reply)

    def test_head_limits(self):
        too_large = (b"HTTP/1.1 431 Request Header Fields Too Large\r\n"
                     b"Content-Type: text/plain; charset=utf-8\r\n" + SECURITY_HEADERS +
                     b"Connection: close\r\n\r\n"
                     b"431 Request Header Fields Too Large")
        start = b"GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"

        def fillers(count, size):
            return b"".join(b"X-Filler-%d: " % i + b"a" * size + b"\r\n" for i in range(count))

        # Up to a megabyte of head, in up to 100 header lines (lines of the
        # library's at most 8 KiB each).
        reply = self.server.raw(start + fillers(98, 8000) + b"\r\n")  # 100 lines, ~785 KB
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply[:200])
        self.assertEqual(self.server.raw(start + fillers(99, 10) + b"\r\n"), too_large)  # 101 lines
        # Past a megabyte the head is refused even before it ends.
        big = start + b"X: " + b"a" * 8000 + b"\r\n"
        self.assertEqual(self.server.raw(b"GET /" + b"a" * ((1 << 20) + 5000)), too_large)
        # The library's own limit on the request line: 8 KiB.
        reply = self.server.raw(b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: localhost\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 414 "), reply[:100])
        self.assertTrue(self.server.raw(big + b"\r\n").startswith(b"HTTP/1.1 200 OK\r\n"))

    def test_keep_alive_and_unread_bodies(self):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            for _ in range(3):
                conn.request("GET", "/health")
                r = conn.getresponse()
                self.assertEqual(r.status, 200)
                r.read()
            # A refused request whose body was never read ends the connection.
            conn.request("POST", "/api/generate", body=b'{"secret":"abcdefgh"}')
            r = conn.getresponse()
            self.assertEqual((r.status, r.getheader("Connection")), (401, "close"))
            r.read()
        finally:
            conn.close()


class Krv99OverHTTP(ServerCase):
    """KRV-99 requests, derived by the real engine (Argon2id over 256 MiB)."""

    def test_krv99_ten_words_repeatably(self):
        body = webtest.generate_body(secret="correct horse 1", passphrase="p\u00e9", word_count=10)
        first = self.generate(body)
        self.assertReply(first, 200, JSON, ok_reply(krv99_reference("correct horse 1", "p\u00e9", 10)))
        self.assertEqual(self.generate(body), first)  # byte-identical, headers included

    def test_krv99_without_a_word_count_or_mode(self):
        self.assertReply(self.generate(b'{"secret":"correct horse 1"}'), 200, JSON, b'{"success":true}\n')


if __name__ == "__main__":
    unittest.main()
