"""The built program's command line: streams, exit statuses, the usage text,
the banner, colour at a terminal, the web-service decision and the blanking
of secret arguments."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test import netns  # noqa: E402
from krv99test.reference import krv99_words  # noqa: E402
from krv99test.terminal import run_at_terminal  # noqa: E402

BIN = krv99test.program()
HERE = os.path.dirname(os.path.abspath(__file__))


def kept_text(name):
    """A text kept beside this file, with the version under test filled in."""
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read().replace("@KRV99_VERSION@", krv99test.version())


USAGE = kept_text("usage.txt")
BANNER = kept_text("banner.txt")

CYAN, GREEN, RESET = "\x1b[38;5;51m", "\x1b[38;5;46m", "\x1b[0m"


def run(args, stdin=subprocess.DEVNULL, env=None, timeout=60):
    p = subprocess.run([BIN, *args], stdin=stdin, capture_output=True, env=env, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


class Help(unittest.TestCase):
    def test_help_forms_print_usage_and_succeed(self):
        for args in (["--help"], ["-h"], ["-help"], ["--h"], ["help"], ["--help", "generate"],
                     ["--help", "--web-mode", "bogus"], ["-h", "--web", "external"], ["--mode", "foo", "help"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (0, USAGE, ""))

    def test_no_arguments_print_usage_and_fail(self):
        for args in ([], ["-d"], ["--"], ["--web-mode", "internal"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, USAGE, ""))


class ParseErrors(unittest.TestCase):
    def test_one_line_on_stderr_naming_the_option_then_usage(self):
        cases = [
            (["--wor", "3", "generate"], "-wor"),
            (["--foo"], "-foo"),
            (["--words"], "-words"),
            (["-d", "-p"], "-p"),
            (["-w", "abc", "generate"], "-w"),
            (["--stretch", "2147483648", "generate"], "-stretch"),
            (["--stretch=-2147483649", "generate"], "-stretch"),
            (["-d=maybe", "verify"], "-d"),
            (["--web=external"], "-web"),
            (["---x"], "---x"),
            (["-=x"], "-=x"),
            (["--help", "--nope"], "-nope"),
            (["--web-mode", "bogus", "--nope"], "-nope"),
        ]
        for args, name in cases:
            with self.subTest(args=args):
                code, out, err = run(args)
                self.assertEqual(code, 2)
                self.assertEqual(out, USAGE)
                self.assertTrue(err.endswith("\n"), err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(name, err)
                self.assertNotIn("\x1b", err)

    def test_echoed_text_is_escaped(self):
        code, out, err = run(["--nope\x1b[2J\nx"])
        self.assertEqual(code, 2)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertNotIn("\x1b", err)


class Failures(unittest.TestCase):
    def test_invalid_web_mode_is_checked_before_any_command(self):
        for args, value in ((["--web-mode", "bogus"], "bogus"), (["--web-mode", "bogus", "generate"], "bogus"),
                            (["--web-mode=External", "verify"], "External"),
                            (["--web", "--web-mode", "", "--listen", "127.0.0.1:1"], "")):
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, "❌ Invalid web mode: " + value + "\n", ""))

    def test_unknown_command_prints_message_and_usage(self):
        for args, name in ((["gen"], "gen"), (["Generate"], "Generate"), (["-d", "nope", "x"], "nope"),
                           (["-"], "-"), (["--", "--words"], "--words")):
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, "❌ Unknown command: " + name + "\n" + USAGE, ""))

    def test_generate_and_derive_check_the_merged_mode(self):
        for args, mode in ((["-m", "foo", "generate"], "foo"), (["--mode", "BIP39", "derive"], "BIP39"),
                           (["--mode", "bip39", "-m", "x", "generate"], "x"), (["--mode=", "derive"], "")):
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, "❌ Invalid mode: " + mode + "\n", ""))

    def test_verify_runs_whatever_the_mode(self):
        # With empty input verify shows its banner and refuses zero words.
        code, out, err = run(["--mode", "foo", "verify"])
        self.assertNotIn("Invalid mode", out)
        self.assertTrue(out.startswith(BANNER), out[:200])
        self.assertEqual(code, 1)
        self.assertEqual(err, "")


class Banner(unittest.TestCase):
    def test_banner_is_plain_when_piped(self):
        code, out, _ = run(["verify"])
        self.assertTrue(out.startswith(BANNER), out[:400])
        self.assertNotIn("\x1b", out)


def spawn(args, term):
    return run_at_terminal(args, term=term)


class Colour(unittest.TestCase):
    def test_usage_headings_are_coloured_at_a_terminal(self):
        code, out = spawn(["--help"], "xterm-256color")
        self.assertEqual(code, 0)
        for heading, colour in (("Usage:", CYAN), ("Commands:", CYAN), ("Options:", CYAN),
                                ("Word Counts per Mode:", CYAN), ("Examples:", GREEN)):
            self.assertIn(colour + heading + "\r\n" + RESET, out)
        self.assertEqual(out.replace(CYAN, "").replace(GREEN, "").replace(RESET, ""),
                         USAGE.replace("\n", "\r\n"))

    def test_no_colour_on_a_dumb_terminal(self):
        for term in ("dumb", "", None):
            with self.subTest(term=term):
                code, out = spawn(["--help"], term)
                self.assertEqual(code, 0)
                self.assertEqual(out, USAGE.replace("\n", "\r\n"))

    def test_error_lines_are_red_at_a_terminal(self):
        code, out = spawn(["gen"], "xterm-256color")
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith("\x1b[38;5;196m❌ Unknown command: gen\r\n" + RESET), out[:80])


class WebDispatch(unittest.TestCase):
    """The command is not run when the web service is asked for."""

    def setUp(self):
        # A stand-in desktop opener, so that no browser is started.
        self.bindir = tempfile.mkdtemp()
        opener = os.path.join(self.bindir, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(opener, stat.S_IRWXU)
        self.env = dict(os.environ, PATH=self.bindir)

    def tearDown(self):
        shutil.rmtree(self.bindir)

    def assertWebStarted(self, code, out, err, named):
        # The service failed to listen: its error names the address (or the
        # port) it tried, before any banner.
        self.assertNotIn("VESK Mnemonic System", out)  # no command's banner
        self.assertNotIn("Listening on", out)
        self.assertRegex(err, "^❌ Server error: listen tcp.*" + re.escape(named))
        self.assertEqual(code, 1)

    def test_listen_wins_over_a_command(self):
        code, out, err = run(["--listen", "127.0.0.1:notaport", "generate"], env=self.env)
        self.assertWebStarted(code, out, err, "tcp/notaport: unknown port")

    @unittest.skipUnless(netns.can_isolate(), "needs a network namespace of its own")
    def test_web_requests(self):
        cases = [
            (["--web"], "127.0.0.1:9990"),
            (["--web", "external"], "0.0.0.0:9990"),
            (["-web", "external"], "127.0.0.1:9990"),
            (["--web-mode", "external"], "0.0.0.0:9990"),
            (["--web-mode", "external", "--web", "internal"], "0.0.0.0:9990"),
        ]
        for args, address in cases:
            with self.subTest(args=args):
                # Port 9990 is taken, so the service fails to listen: no
                # server ever runs.
                p = subprocess.run(netns.holding_port_9990([BIN, *args]),
                                   stdin=subprocess.DEVNULL, capture_output=True, env=self.env, timeout=30)
                self.assertWebStarted(p.returncode, p.stdout.decode(), p.stderr.decode(),
                                      address + ": bind: address already in use")


class SecretArguments(unittest.TestCase):
    def running(self, args):
        """The process's argument list while it waits for input (after its
        banner, so the arguments have been handled)."""
        p = subprocess.Popen([BIN, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        try:
            p.stdout.read(len(BANNER.encode()))
            with open(f"/proc/{p.pid}/cmdline", "rb") as f:
                cmdline = f.read().rstrip(b"\0").split(b"\0")[1:]
        finally:
            p.communicate(timeout=60)  # closes its input: the command ends
        return cmdline

    def test_secret_values_are_blanked_in_the_argument_list(self):
        cases = [
            (["-p", "hunter2", "--custom-salt=pepper", "verify"],
             [b"-p", b"xxxxxxx", b"--custom-salt=xxxxxx", b"verify"]),
            (["--passphrase=a b", "--passphrase", "c", "-m", "bip39", "verify"],
             [b"--passphrase=xxx", b"--passphrase", b"x", b"-m", b"bip39", b"verify"]),
            (["generate", "open sesame"], [b"generate", b"xxxxxxxxxxx"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.running(args), expected)


class SettingsReachTheEngine(unittest.TestCase):
    def test_custom_salt_and_positional_passphrase(self):
        # Piped input: the secret, then end of input, which also moves the
        # display through its batches.
        secret = "Correct-Horse-99"
        p = subprocess.run([BIN, "-w", "9", "--custom-salt", "my salt", "generate", "pos pass"],
                           input=(secret + "\n").encode(), capture_output=True, timeout=120)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 0, out[-500:])
        shown = {int(n): w for n, w in re.findall(r"\b(\d+)\. ([a-z]+)\b", out)}
        self.assertEqual([shown.get(i + 1) for i in range(9)],
                         krv99_words(secret, "pos pass", 9, app_salt="my salt"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
