"""Every word of every batch appears whole on the screen, whatever the
window's size: the display run in tmux at several sizes and word counts, the
screen read back with capture-pane after each batch. The secret comes from a
pipe, so Enter is read from the controlling terminal (tmux's)."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import bip39_words  # noqa: E402
from krv99test.terminal import WAIT  # noqa: E402
from krv99test.tmux import TmuxRun  # noqa: E402

SECRET = "correct horse battery"

SIZES = ((80, 24), (50, 30), (120, 35))
COUNTS = ((12, ["-m", "bip39", "-w", "12"]), (27, ["-w", "27"]), (63, ["-w", "63"]), (99, ["-w", "99"]))


def piped_words(args):
    """The words of a colour-off run: the reference for the screens, whose
    subject is the layout (the engines are checked against independent
    implementations elsewhere)."""
    out = subprocess.run([krv99test.program(), *args, "derive"], input=(SECRET + "\n\n").encode(),
                         capture_output=True, timeout=WAIT, check=True).stdout.decode()
    found = {}
    for number, word in re.findall(r"(\d+)\. ([a-z]+)", out):
        found[int(number)] = word
    return [found[i + 1] for i in range(len(found))]


class Tmux(TmuxRun):
    """krv99 derive in a tmux window, the secret on a pipe; the screen read
    row by row as the window shows it."""

    def __init__(self, args, columns, rows):
        super().__init__([*args, "derive"], columns, rows, timeout=WAIT, piped=SECRET + "\n\n")

    def screen(self, joined=False):
        return super().screen(joined)

    def wait_screen(self, found, limit=None, joined=False):
        return super().wait_screen(found, limit, joined)

    def enter(self):
        self.keys("Enter")


def batch_whole(screen, words, batch):
    """The header names `batch` and each of its words stands whole, after its
    number, on one screen line."""
    batches = (len(words) + 2) // 3
    if "Batch %d/%d" % (batch + 1, batches) not in screen:
        return False
    lines = screen.splitlines()
    for i in range(batch * 3, min(batch * 3 + 3, len(words))):
        cell = re.compile(r"(?<!\d)%d\. +%s(?![a-z])" % (i + 1, words[i]))
        if not any(cell.search(line) for line in lines):
            return False
    return True


class Layout(unittest.TestCase):
    def test_every_batch_whole_at_each_size(self):
        for count, args in COUNTS:
            words = bip39_words(SECRET, "", 12) if count == 12 else piped_words(args)
            self.assertEqual(len(words), count)
            for columns, rows in SIZES:
                with self.subTest(words=count, size="%dx%d" % (columns, rows)):
                    run = Tmux(args, columns, rows)
                    try:
                        for batch in range((count + 2) // 3):
                            run.wait_screen(lambda s: batch_whole(s, words, batch))
                            run.enter()
                        self.assertEqual(run.status(), 0)
                    finally:
                        run.close()

    def test_resize_redraws_the_batch(self):
        words = piped_words(["-w", "63"])
        run = Tmux(["-w", "63"], 80, 24)
        try:
            run.wait_screen(lambda s: batch_whole(s, words, 0))
            run.enter()
            run.wait_screen(lambda s: batch_whole(s, words, 1))
            for columns, rows in ((50, 30), (120, 35), (30, 8)):
                run.resize(columns, rows)
                if rows < 11:  # too small for the batch: the screen asks for more room
                    screen = run.wait_screen(lambda s: "Enlarge the window" in s)
                    self.assertFalse(any(w in screen for w in words[3:6]), screen)
                else:
                    run.wait_screen(lambda s: batch_whole(s, words, 1))
            # Enter while the words are hidden does not pass over them.
            self.assertNotIn("Press ENTER", run.screen())
            run.enter()
            time.sleep(0.5)
            run.resize(80, 24)
            run.wait_screen(lambda s: batch_whole(s, words, 1))
            run.enter()
            run.wait_screen(lambda s: batch_whole(s, words, 2))
        finally:
            run.close()

    def test_enlarge_names_the_size_that_is_enough(self):
        words = bip39_words(SECRET, "", 12)
        args = ["-m", "bip39", "-w", "12"]
        run = Tmux(args, 30, 8)
        try:
            need = re.compile(r"Enlarge the window to at least (\d+) columns and (\d+) rows")
            # The request itself breaks between words in a narrow window.
            screen = run.wait_screen(lambda s: need.search(" ".join(l.strip() for l in s.splitlines())))
            columns, rows = map(int, need.search(" ".join(l.strip() for l in screen.splitlines())).groups())
            for size, fits in (((columns, rows), True), ((columns, rows - 1), False), ((columns, rows), True),
                              ((columns - 1, rows), False)):
                with self.subTest(size=size):
                    run.resize(*size)
                    if fits:
                        run.wait_screen(lambda s: batch_whole(s, words, 0))
                    else:
                        run.wait_screen(lambda s: "Enlarge" in s and "at least" in s)
        finally:
            run.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
