"""What `cmake --install` and the Debian package hold, and that the unpacked
package runs. Nothing is installed on the machine: the install goes to a
temporary prefix and the package is unpacked with dpkg-deb -x."""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ["KRV99_BUILD_DIR"]
VERSION = os.environ["KRV99_VERSION"]
# The offline page, when this build made it.
PAGE = os.environ.get("KRV99_PAGE", "")
SECRET = "correct horse battery staple"
# BIP-39's mnemonic-to-seed of SECRET, first 16 bytes, as python3-mnemonic
# encodes them (the same case in vectors/krv99-vectors-v1.json: bip39-12).
BIP39_12 = "now timber price poem soul surround grief dress cluster cause improve puppy"

LAYOUT = [
    "bin/krv99",
    "share/man/man1/krv99.1.gz",
    "share/bash-completion/completions/krv99",
    "share/doc/krv99/copyright",
]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)


def shown_words(out):
    shown = {}
    for position, word in re.findall(r"(\d+)\. ([a-z]+) ", out):
        shown.setdefault(int(position), word)
    return " ".join(shown[i] for i in sorted(shown))


class Install(unittest.TestCase):
    def test_layout(self):
        with tempfile.TemporaryDirectory(prefix="krv99-install-") as prefix:
            done = run(["cmake", "--install", BUILD, "--prefix", prefix])
            self.assertEqual(done.returncode, 0, done.stderr)
            for path in LAYOUT:
                self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
            self.assertTrue(os.access(os.path.join(prefix, "bin/krv99"), os.X_OK))


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="krv99-deb-")
        # Under a builder's strict umask: the package must not depend on it.
        made = run(["cpack", "-G", "DEB", "-B", cls.tmp, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                   preexec_fn=lambda: os.umask(0o077))
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        debs = glob.glob(os.path.join(cls.tmp, "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_name_and_fields(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), "krv99_%s_%s.deb" % (VERSION, arch))
        self.assertEqual(self.field("Package"), "krv99")
        self.assertEqual(self.field("Version"), VERSION)
        depends = self.field("Depends")
        # Computed from the binary: the libraries it links, nothing test-only.
        for library in ("libc6", "libssl3", "libutf8proc2", "libstdc++6", "libseccomp2"):
            self.assertIn(library, depends)
        self.assertNotIn("argon2", depends)
        self.assertNotIn("gtest", depends)
        # The completion it installs works only with bash-completion.
        self.assertEqual(self.field("Recommends"), "bash-completion")

    def test_folders_readable_by_everyone(self):
        listing = run(["dpkg-deb", "-c", self.deb])
        self.assertEqual(listing.returncode, 0, listing.stderr)
        folders = [line.split() for line in listing.stdout.splitlines() if line.startswith("d")]
        self.assertTrue(folders)
        for fields in folders:
            self.assertEqual(fields[0], "drwxr-xr-x", fields[-1])

    def test_contents(self):
        for path in LAYOUT:
            self.assertTrue(os.path.isfile(os.path.join(self.root, "usr", path)), path)

    @unittest.skipUnless(os.path.isfile(PAGE), "this build made no offline page")
    def test_offline_page(self):
        with open(PAGE, "rb") as built, open(os.path.join(self.root, "usr/share/krv99/krv99.html"), "rb") as packed:
            self.assertEqual(built.read(), packed.read())

    def test_unpacked_program_runs(self):
        program = os.path.join(self.root, "usr/bin/krv99")
        version = run([program, "--version"])
        if version.returncode == 2:  # an older program without the option
            shown = run([program, "--help"])
            self.assertEqual(shown.returncode, 0)
            self.assertIn("[v%s]" % VERSION, shown.stdout)
        else:
            self.assertEqual(version.returncode, 0)
            self.assertIn(VERSION, version.stdout)
        derived = run([program, "-m", "bip39", "-w", "12", "derive"], input=SECRET + "\n\n",
                      env=dict(os.environ, TERM="dumb"))
        self.assertEqual(derived.returncode, 0, derived.stdout)
        self.assertEqual(shown_words(derived.stdout), BIP39_12)


if __name__ == "__main__":
    unittest.main()
