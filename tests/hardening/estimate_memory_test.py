"""The strength estimate leaves no copy of the Master Secret behind: the
estimator runs in a child process that is gone once the line shows, and the
running program holds the secret in its locked, undumpable buffers only."""

import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import PtyRun  # noqa: E402

SECRET = "Tr0ub4dor&3 estimate"


def children(pid):
    kids = []
    for path in glob.glob(f"/proc/{pid}/task/*/children"):
        with open(path) as f:
            kids += f.read().split()
    return kids


@unittest.skipUnless(harness.can_switch_user(), "reading another process's memory needs root")
class EstimateLeavesNoCopy(unittest.TestCase):
    def test_after_the_strength_line(self):
        for mode, count in (("bip39", "12"), ("krv99", "9")):
            with self.subTest(mode=mode):
                run = PtyRun(["-m", mode, "-w", count, "generate"])
                try:
                    run.secret_twice(SECRET)
                    run.expect("Master Secret strength: about 2")
                    run.expect("Passphrase: ")
                    self.assertEqual(children(run.pid), [])
                    hits = harness.find_in_memory(run.pid, [SECRET.encode()])
                    self.assertTrue(hits, "the scan did not find the secret at all")
                    for _, m in hits:
                        self.assertIn("dd", m.flags, "copy in dumpable memory %x-%x %s" % (m.start, m.end, m.name))
                        if not harness.sanitized():  # their runtimes turn mlock into a no-op
                            self.assertIn("lo", m.flags, "copy in memory that may be swapped %x-%x" % (m.start, m.end))
                    run.send("\x03")
                    status, _ = run.finish()
                    self.assertEqual(status, 1)
                finally:
                    run.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
