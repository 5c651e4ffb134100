"""`make deb` is reproducible: two clean clones of the same commit, in folders
of different names and lengths, one built under umask 077, give
byte-identical packages, so that anyone
can check a downloaded package against a build of their own. The package is
also lintian-clean. Nothing is installed: the clones (scripts/deb-twice.sh)
only build in their folder, which the test command fills with its other
builds (KRV99_PACKAGES_TWICE) and the test alone makes in a temporary one."""
import hashlib
import io
import os
import sys
import shutil
import subprocess
import tarfile
import tempfile
import unittest

SOURCE = os.environ["KRV99_SOURCE_DIR"]
VERSION = os.environ["KRV99_VERSION"]


def run(args, text=True, timeout=900, **kw):
    return subprocess.run(args, capture_output=True, text=text, timeout=timeout, **kw)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def differing_members(a, b, tmp):
    """The files of two packages that differ, for the failure message."""
    roots = []
    for name, deb in (("x", a), ("y", b)):
        root = os.path.join(tmp, "unpacked-" + name)
        subprocess.run(["dpkg-deb", "-R", deb, root], check=True)
        roots.append(root)
    found = run(["diff", "-rq", *roots]).stdout.strip()
    return found or "the files agree: the archive's own metadata differs"


def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def is_checkout(path):
    return shutil.which("git") is not None and run(["git", "-C", path, "rev-parse", "--git-dir"]).returncode == 0


@unittest.skipUnless(is_checkout(SOURCE), "not a git checkout: no commit to build twice")
class ReproduciblePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="krv99-repro-")
        try:
            cls.debs = cls.build_twice()
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def build_twice(cls):
        """The two packages of scripts/deb-twice.sh: those the test command
        built beforehand for this very commit, or two built here."""
        head = run(["git", "-C", SOURCE, "rev-parse", "HEAD"]).stdout.strip()
        folder = os.environ.get("KRV99_PACKAGES_TWICE", "")
        if not folder or read(os.path.join(folder, "commit")) != head:
            folder = os.path.join(cls.tmp, "built")
            # Two Release builds: minutes, more on a loaded machine.
            made = run(["bash", os.path.join(SOURCE, "scripts", "deb-twice.sh"), folder], timeout=3400)
            if made.returncode != 0:
                raise AssertionError("building the package twice failed:\n" + made.stderr[-6000:])
        cls.folder = folder
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        name = "krv99_%s_%s.deb" % (VERSION, arch)
        return [os.path.join(folder, clone, "build-deb", name) for clone in ("a", "second/clone-in-a-longer-folder")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_two_clones_give_the_same_bytes(self):
        first, second = self.debs
        for deb in self.debs:
            print("sha256 %s  %s" % (sha256(deb), os.path.relpath(deb, self.folder)), file=sys.stderr)
        if sha256(first) != sha256(second):
            self.fail("the packages differ:\n" + differing_members(first, second, self.tmp))

    def test_folders_readable_by_everyone(self):
        # The second package was built under umask 077.
        listing = run(["dpkg-deb", "-c", self.debs[1]])
        self.assertEqual(listing.returncode, 0, listing.stderr)
        modes = [line.split()[0] for line in listing.stdout.splitlines() if line.startswith("d")]
        self.assertTrue(modes)
        self.assertEqual(set(modes), {"drwxr-xr-x"}, listing.stdout)

    def test_members_carry_the_commit_time(self):
        stamp = int(run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"]).stdout.strip())
        listing = run(["dpkg-deb", "--fsys-tarfile", self.debs[0]], text=False)
        self.assertEqual(listing.returncode, 0)
        with tarfile.open(fileobj=io.BytesIO(listing.stdout)) as tar:
            members = tar.getmembers()
        self.assertTrue(members)
        for m in members:
            self.assertLessEqual(m.mtime, stamp, m.name)
            self.assertEqual((m.uid, m.gid, m.uname, m.gname), (0, 0, "root", "root"), m.name)

    def test_no_build_path_in_the_program(self):
        root = os.path.join(self.tmp, "content")
        subprocess.run(["dpkg-deb", "-x", self.debs[0], root], check=True)
        with open(os.path.join(root, "usr/bin/krv99"), "rb") as f:
            program = f.read()
        self.assertNotIn(self.folder.encode(), program)
        self.assertNotIn(SOURCE.encode(), program)
        # The test builds' hooks (the sandbox's probe and its off switch)
        # are not in the program users get.
        self.assertNotIn(b"KRV99_TEST_NO_SANDBOX", program)
        self.assertNotIn(b"probe:", program)

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian_clean(self):
        checked = run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", self.debs[0]])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


if __name__ == "__main__":
    unittest.main()
