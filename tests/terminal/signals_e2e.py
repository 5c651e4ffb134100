"""Signals at each phase of a flow, through a pseudo-terminal with colour on:
Ctrl+C, SIGTERM, Ctrl+\\ and a hang-up end the run the same way (status 1,
terminal restored, alternate screen left, no word or secret left on the
normal screen); Ctrl+Z gives the terminal back while stopped and the flow
goes on after a continue."""

import ctypes
import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
from krv99test.reference import bip39_words  # noqa: E402
from krv99test.terminal import Job, in_alternate_screen, normal_screen_text  # noqa: E402

SECRET = "correct horse battery"

TYPED = "half typed"
BIP39_12 = ["-m", "bip39", "-w", "12", "derive"]
KRV99_9 = ["-w", "9", "derive"]  # a derivation long enough to be caught in


def reach(job, phase):
    """Runs `job` up to `phase`; returns the output position where it starts."""
    job.expect("Enter Master Secret: ")
    job.wait_echo(False)
    if phase == "hidden prompt":
        job.send(TYPED)
        job.pump_for(0.3)  # a signal sent from outside must not overtake the keys
        return len(job.output)
    job.send(SECRET + "\r")
    job.expect("Passphrase: ")
    job.wait_echo(False)
    job.send("\r")
    if phase == "derivation":
        return job.expect("Deriving KRV-99 mnemonic")
    return job.expect("> ", job.expect("Batch 1/"))


def left_words(output, words):
    """The words of `words` that stand in a grid cell or word line on the
    normal screen."""
    plain = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", normal_screen_text(output))
    return [w for w in words if re.search(r"\d\. +%s\b" % w, plain)]


def pass_batches(job, batches, start):
    for b in range(batches):
        start = job.expect("> ", job.expect("Batch %d/%d" % (b + 1, batches), start))
        job.send("\r")
    return start


PHASES = (("hidden prompt", BIP39_12), ("derivation", KRV99_9), ("display", BIP39_12))


class EndingSignals(unittest.TestCase):
    def test_each_signal_at_each_phase(self):
        # Ctrl+C and Ctrl+\ typed at the terminal; SIGTERM and SIGHUP sent.
        for name, key, signo in (("Ctrl+C", "\x03", None), ("SIGTERM", None, signal.SIGTERM),
                                 ("Ctrl+\\", "\x1c", None), ("SIGHUP", None, signal.SIGHUP)):
            for phase, args in PHASES:
                with self.subTest(signal=name, phase=phase):
                    job = Job(args)
                    try:
                        reach(job, phase)
                        if key:
                            job.send(key)
                        else:
                            job.signal(signo)
                        self.assertEqual(job.finish(), 1, job.output[-800:])
                        out = job.output
                        self.assertIn("Interrupted - memory zeroed", out)
                        self.assertNotIn("Quit", out)  # the shell's report of a default SIGQUIT death
                        self.assertTrue(job.attributes_restored(), "echo or line editing left off")
                        self.assertFalse(in_alternate_screen(out))
                        self.assertEqual(left_words(out, bip39_words(SECRET, "", 12)), [])
                        self.assertNotIn(TYPED, out)
                        self.assertNotIn(SECRET, out)
                    finally:
                        job.close()

    def test_every_other_ending_signal_during_the_display(self):
        # Each of these ends a process by default: left so, the words would
        # stay on the alternate screen and the terminal without echo.
        names = ["SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM", "SIGPROF", "SIGXCPU", "SIGXFSZ", "SIGSTKFLT",
                 "SIGPWR", "SIGIO", "SIGPIPE"]
        signals = [(n, getattr(signal, n)) for n in names]
        signals += [("SIGRTMIN", signal.SIGRTMIN), ("SIGRTMIN+5", signal.SIGRTMIN + 5), ("SIGRTMAX", signal.SIGRTMAX)]
        for name, signo in signals:
            with self.subTest(signal=name):
                job = Job(BIP39_12)
                try:
                    reach(job, "display")
                    job.signal(signo)
                    self.assertEqual(job.finish(), 1, job.output[-800:])
                    out = job.output
                    self.assertIn("Interrupted - memory zeroed", out)
                    self.assertTrue(job.attributes_restored(), "echo or line editing left off")
                    self.assertFalse(in_alternate_screen(out))
                    self.assertEqual(left_words(out, bip39_words(SECRET, "", 12)), [])
                finally:
                    job.close()

    def test_terminal_closed_at_hidden_prompt(self):
        # A real hang-up: the terminal goes away, its session leader (the
        # shell) dies of it and the kernel hangs up the foreground job. Every
        # write fails from then on; the run still ends through the handler.
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER: the orphaned job becomes ours to wait for
        job = Job(BIP39_12)
        try:
            reach(job, "hidden prompt")
            os.close(job.master)
            job.master = os.open("/dev/null", os.O_RDONLY)  # keeps close() simple
            self.assertEqual(self.status_after_hang_up(job), 1)
        finally:
            job.close()
            libc.prctl(36, 0, 0, 0, 0)


    def status_after_hang_up(self, job):
        """The job's status, from whoever outlives it: the leader, when the
        job ended first, or this process, which adopts it otherwise."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            job.pump_for(0.05)
            reported = re.search(r"EXIT (-?\d+)", job.events)
            if reported:
                return int(reported.group(1))
            try:
                pid, status = os.waitpid(job.pid, os.WNOHANG)
            except ChildProcessError:
                continue  # still the leader's child
            if pid:
                return os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)
        self.fail("still running after the hang-up")


class StopAndContinue(unittest.TestCase):
    def test_ctrl_z_then_continue_at_each_phase(self):
        for phase, args in PHASES:
            with self.subTest(phase=phase):
                job = Job(args)
                try:
                    start = reach(job, phase)
                    job.send("\x1a")  # Ctrl+Z
                    job.wait_stopped()
                    stopped = job.output
                    # While stopped: the terminal is the shell's, as it was.
                    self.assertTrue(job.attributes_restored(), "echo still off while stopped")
                    self.assertFalse(in_alternate_screen(stopped))
                    self.assertEqual(left_words(stopped, bip39_words(SECRET, "", 12)), [])

                    job.signal(signal.SIGCONT)
                    if phase == "hidden prompt":
                        job.wait_echo(False)  # echo off again before the rest is typed
                        job.send(" rest\r")
                        job.expect("Passphrase: ")
                        job.wait_echo(False)
                        job.send("\r")
                        words = bip39_words(TYPED + " rest", "", 12)
                    elif phase == "display":
                        # Back on the alternate screen with the batch drawn again.
                        after = job.expect("Batch 1/4", len(stopped))
                        self.assertTrue(in_alternate_screen(job.output[:after]))
                        words = bip39_words(SECRET, "", 12)
                    batches = 3 if phase == "derivation" else 4
                    pass_batches(job, batches, start if phase != "display" else len(stopped))
                    self.assertEqual(job.finish(), 0, job.output[-800:])
                    if phase != "derivation":
                        for word in words:
                            self.assertIn(word, job.output)
                    self.assertTrue(job.attributes_restored())
                    self.assertFalse(in_alternate_screen(job.output))
                    self.assertNotIn(TYPED, job.output)
                finally:
                    job.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
