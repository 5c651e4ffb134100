"""Start-up of the web service against the built program: the banner of every
listening choice, the browser launch (xdg-open absent, and present as a stub
that records how it was started), listen failures before any banner or
browser, and the BIP-39 debug lines on the server's output."""

import os
import select
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test import netns  # noqa: E402
from krv99test import web as webtest  # noqa: E402

RULE = "─" * 60
NO_BROWSER = "   ⚠️  Could not auto-open browser\n"
# The sandbox line, then the last line of the start-up.
CTRL_C = webtest.confinement_line() + "   ⌨️  Press Ctrl+C to exit the server\n\n"
TRUST = "   🔓 Running in trust proxy mode - any Host header accepted, X-Forwarded-For not read\n"
FORCED = "   🔒 Forced localhost only (secure behind reverse proxy)\n"


def local_ips():
    """The machine's non-loopback IPv4 addresses as the banner should list
    them: interfaces in kernel order (from iproute2), then the host name's
    addresses from the resolver, without repeats; 127.0.0.1 when none."""
    ips = []
    out = subprocess.run(["ip", "-o", "-4", "addr", "show"], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        ip = line.split()[3].split("/")[0]
        if not ip.startswith("127."):
            ips.append(ip)
    try:
        for info in socket.getaddrinfo(socket.gethostname(), None, 0, socket.SOCK_STREAM):
            ip = info[4][0]
            if ip.startswith("::ffff:") and "." in ip:
                ip = ip[len("::ffff:"):]
            if info[0] == socket.AF_INET or ip.count(".") == 3:
                if not ip.startswith("127.") and ip not in ips:
                    ips.append(ip)
    except OSError:
        pass
    return ips or ["127.0.0.1"]


def banner(listen, port, token, external, trust_proxy, ips=None, url_host="127.0.0.1"):
    lines = ["", "🌐 WEB GUI STARTED", RULE, f"   📍 Listening on: {listen}", "   🔗 Access URLs (with token):"]
    if external:
        lines += [f"      • http://{ip}:{port}/?token={token}" for ip in (ips or local_ips())]
    lines += [f"      • http://{url_host}:{port}/?token={token}", f"      • http://localhost:{port}/?token={token}"]
    if external and not trust_proxy:
        lines += ["   ⚠️  SECURITY WARNING: External access enabled!", "      • Use firewall rules to restrict access",
                  "      • Consider using HTTPS in production", ""]
    lines += [RULE, ""]
    return "\n".join(lines) + "\n"


def health(host, port):
    import http.client
    conn = http.client.HTTPConnection(host, port, timeout=60)
    try:
        conn.request("GET", "/health")
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def listening_ports(pid):
    """TCP ports the process listens on, from its socket inodes."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except FileNotFoundError:
            pass
    return ports


def children(pid):
    """(pid, state) of every process whose parent is `pid`."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            out.append((int(entry), fields[0]))
    return out


def wait_until(predicate, what):
    deadline = time.monotonic() + webtest.STARTUP_LIMIT
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


@unittest.skipUnless(netns.can_isolate(), "needs a network namespace of its own")
class Banner(unittest.TestCase):
    """The default address, port 9990, in a network namespace of the test's
    own (loopback only, so the address list is the lone 127.0.0.1): the
    whole banner once the port is bound, or only the listen error when the
    port is taken."""

    def run_banner(self, args, listen, external, trust_proxy, prefix=""):
        wrapper = netns.isolated([krv99test.program()])
        server = webtest.Server(wrapper[1:] + args, program=wrapper[0], wait_ready=False)
        self.addCleanup(server.stop)
        token = server.token
        self.assertIsNotNone(token, server.stdout)
        lines = banner(listen, 9990, token, external, trust_proxy, ips=["127.0.0.1"])
        self.assertEqual(server.stdout, prefix + lines + NO_BROWSER + CTRL_C)
        self.assertIsNone(server.proc.poll())

    def test_internal(self):
        self.run_banner(["--web"], "127.0.0.1:9990", False, False)

    def test_external(self):
        # No address but loopback: the 127.0.0.1 URL shows twice.
        self.run_banner(["--web-mode", "external"], "0.0.0.0:9990", True, False)
        self.run_banner(["--web", "external"], "0.0.0.0:9990", True, False)

    def test_external_behind_a_proxy(self):
        self.run_banner(["--web-mode", "external", "--trust-proxy"], "0.0.0.0:9990", True, True, prefix=TRUST)

    def test_internal_behind_a_proxy(self):
        self.run_banner(["--web", "--trust-proxy"], "127.0.0.1:9990", False, True, prefix=TRUST + FORCED)

    def test_port_taken_opens_nothing(self):
        # Another process holds the port: its page must never be opened with
        # our token. Only the listen error, on standard error; no banner, no
        # browser.
        path_dir, record = webtest.stub_opener_dir()
        wrapper = netns.holding_port_9990([krv99test.program()])
        for args, prefix in ((["--web"], ""), (["--web", "--trust-proxy"], TRUST + FORCED)):
            with self.subTest(args=args):
                server = webtest.Server(wrapper[1:] + args, program=wrapper[0], path_dir=path_dir, wait_ready=False)
                self.addCleanup(server.stop)
                status, rest, err = server.finish()
                self.assertEqual(server.stdout + rest, prefix)
                self.assertEqual(err, "❌ Server error: listen tcp 127.0.0.1:9990: bind: address already in use\n")
                self.assertEqual(status, 1)
                self.assertFalse(os.path.exists(record))


class ListenForms(unittest.TestCase):
    def start(self, listen, extra=(), path_dir=None, port=None, host="127.0.0.1"):
        server = webtest.Server(["--listen", listen, *extra], path_dir=path_dir, port=port, host=host)
        self.addCleanup(server.stop)
        return server

    def check_serving(self, listen, host, external, trust_proxy=False, extra=()):
        port = webtest.free_port()
        server = self.start(listen.format(port=port), extra=extra, port=port, host=host)
        self.assertIsNotNone(server.token, server.stdout)
        prefix = TRUST if trust_proxy else ""
        # The first URL names the bound address (127.0.0.1 for every interface).
        url_host = f"[{host}]" if ":" in host else host
        self.assertEqual(server.stdout, prefix + banner(listen.format(port=port), port, server.token, external,
                                                        trust_proxy, url_host=url_host) + NO_BROWSER + CTRL_C)
        self.assertEqual(health(host, port), (200, krv99test.health_body()))
        self.assertIsNone(server.proc.poll())

    def test_all_interfaces(self):
        self.check_serving("0.0.0.0:{port}", "127.0.0.1", external=True)

    def test_all_interfaces_behind_a_proxy(self):
        self.check_serving("0.0.0.0:{port}", "127.0.0.1", external=True, trust_proxy=True, extra=["--trust-proxy"])

    def test_loopback(self):
        self.check_serving("127.0.0.1:{port}", "127.0.0.1", external=False)

    def test_loopback_names_are_internal(self):
        # Bound to a loopback address, whatever the text: no address list,
        # no warning.
        self.check_serving("localhost:{port}", "127.0.0.1", external=False)
        self.check_serving("127.0.0.10:{port}", "127.0.0.10", external=False)
        self.check_serving("127.0.0.2:{port}", "127.0.0.2", external=False)
        if socket.has_ipv6:
            self.check_serving("[::1]:{port}", "::1", external=False)

    def test_listen_failures_print_no_banner(self):
        path_dir, record = webtest.stub_opener_dir()
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            cases = [
                ("0.0.0.0", "listen tcp: address 0.0.0.0: missing port in address"),
                (f"127.0.0.1:{port}", f"listen tcp 127.0.0.1:{port}: bind: address already in use"),
            ]
            for listen, error in cases:
                with self.subTest(listen):
                    server = self.start(listen, path_dir=path_dir)
                    status, rest, err = server.finish()
                    self.assertEqual(server.stdout + rest, "")
                    self.assertEqual(err, f"❌ Server error: {error}\n")
                    self.assertEqual(status, 1)
                    self.assertFalse(os.path.exists(record))  # no browser opened

    def test_banner_that_cannot_be_written_ends_the_service(self):
        # Nobody would have the token of a service whose banner was lost:
        # it ends with status 1, the failed write on standard error, and no
        # browser opened.
        path_dir, record = webtest.stub_opener_dir()
        env = dict(os.environ, PATH=path_dir, TERM="dumb")
        with open("/dev/full", "w") as full:
            cases = [("full disk", full, None, "No space left on device"),
                     ("closed", None, lambda: os.close(1), ".+")]
            for name, out, preexec, error in cases:
                with self.subTest(name):
                    p = subprocess.run([krv99test.program(), "--listen", "127.0.0.1:0"], stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.PIPE, env=env, preexec_fn=preexec, timeout=60)
                    self.assertRegex(p.stderr.decode(), f"^❌ Could not write the output: {error}\n$")
                    self.assertEqual(p.returncode, 1)
                    self.assertFalse(os.path.exists(record))

    def test_port_zero_shows_the_port_given(self):
        for listen in ("127.0.0.1:0", "127.0.0.1:"):
            with self.subTest(listen):
                server = self.start(listen)
                wait_until(lambda: listening_ports(server.proc.pid), "the listening socket")
                (port,) = listening_ports(server.proc.pid)
                self.assertNotEqual(port, 0)
                self.assertEqual(server.stdout, banner(f"127.0.0.1:{port}", port, server.token, False, False)
                                 + NO_BROWSER + CTRL_C)
                self.assertEqual(health("127.0.0.1", port)[0], 200)


class Browser(unittest.TestCase):
    def test_opener_started_directly_with_the_url(self):
        # The browser goes to the address bound, which for a single address
        # is that address, not 127.0.0.1 (where another process may listen).
        for host in ("127.0.0.1", "127.0.0.3"):
            with self.subTest(host):
                path_dir, record = webtest.stub_opener_dir()
                port = webtest.free_port()
                server = webtest.Server(["--listen", f"{host}:{port}"], path_dir=path_dir, port=port, host=host)
                self.addCleanup(server.stop)
                # No warning line: the opener started.
                self.assertEqual(server.stdout,
                                 banner(f"{host}:{port}", port, server.token, False, False, url_host=host) + CTRL_C)
                wait_until(lambda: os.path.exists(record), "the opener's record")
                with open(record) as f:
                    got = f.read().splitlines()
                self.assertEqual(got, [
                    "argc=1",
                    f"arg=http://{host}:{port}/?token={server.token}",
                    f"ppid={server.proc.pid}",  # started by krv99 itself, not through a shell
                    "fd0=/dev/null", "fd1=/dev/null", "fd2=/dev/null",
                ])
                # Reaped once it ended: no zombie child left behind.
                wait_until(lambda: not children(server.proc.pid), "the opener to be reaped")
                self.assertEqual(health(host, port)[0], 200)


class Debug(unittest.TestCase):
    def test_bip39_debug_lines_per_request_without_secrets(self):
        port = webtest.free_port()
        server = webtest.Server(["--listen", f"127.0.0.1:{port}", "--debug"], port=port)
        self.addCleanup(server.stop)
        secret, passphrase = "debug secret 7", "debug pass"
        body = webtest.generate_body(secret=secret, passphrase=passphrase, mode=1, word_count=24)
        status, _, reply = server.request("POST", "/api/generate", body=body, token=server.token)
        self.assertEqual(status, 200)
        mnemonic = __import__("json").loads(reply)["result"]

        out = b""
        deadline = time.monotonic() + webtest.STARTUP_LIMIT
        while b"Final checksum byte" not in out and time.monotonic() < deadline:
            ready, _, _ = select.select([server.proc.stdout], [], [], 1)
            if ready:
                out += server.proc.stdout.read1(65536)
        lines = out.decode().splitlines()
        self.assertEqual(lines[:6], ["", "=== BIP39 DERIVATION DEBUG ===", "Word count: 24", "Entropy bits: 256",
                                     "Entropy bytes: 32", "Checksum bits: 8"])
        self.assertEqual([line.split(":")[0] for line in lines[6:10]],
                         ["First entropy byte", "Hash first byte", "Checksum value", "Final checksum byte"])
        text = out.decode()
        for private in (secret, passphrase, mnemonic, mnemonic.split()[0] + " " + mnemonic.split()[1]):
            self.assertNotIn(private, text)


if __name__ == "__main__":
    unittest.main()
