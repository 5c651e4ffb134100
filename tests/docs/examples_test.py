"""The shell examples of README.md and of the manual page (doc/krv99.1), taken
from the documents themselves and run as written against the built program.

What counts as an example:
- README.md: every line of a fenced block tagged sh (shell, bash) is a command;
  in a block tagged console the lines that begin with "$ " are commands and
  the lines after one, up to the next, are its output as the document shows
  it. A fenced block of another kind must hold no command.
- The manual page: in a display (.Dl, .D1, .Bd ... .Ed) the lines that begin
  with "$ " are commands, the lines after one its output.
A command ending in a backslash goes on on the next line. In shown output a
line "..." stands for any number of lines.

Each command is either
- marked in its own trailing comment as needing what a test has not: "(at a
  terminal)" (a person typing at hidden prompts and pressing Enter), "(as
  root)", "(takes minutes)" (builds, the whole test command) or "(with the
  package installed)" (files that only the installed package has): skipped;
- a start of the web service (krv99 with --web, --web-mode or --listen): started
  in the background for the rest of its block; the token in its banner fills
  a later placeholder line "TOKEN=<...>";
- or run, each block in one bash (set -o pipefail) with no terminal, standard
  error joined to standard output, in an empty folder, with krv99 on PATH.
  It must end with status 0; its output must equal the shown output, or,
  where none is shown, have the shape of what it runs (the version line, the
  usage text, the words, a verdict, a JSON success).
A command that is neither marked nor made only of the programs the test knows
to be harmless fails the test without being run: a new example cannot go
untested silently, and no document line can install or delete anything.

Beside the examples: the README's option table and the manual page's OPTIONS
name the options of the program's usage text, no more and no fewer.

The service's default port 9990 is free in a network namespace of the test's
own; where none can be made, the service listens on a free port and the
block's later commands are pointed at it."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test import netns  # noqa: E402
from krv99test import web as webtest  # noqa: E402
from krv99test.reference import WORDLIST  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
README = "README.md"
MANUAL = "doc/krv99.1"

MARK_RE = re.compile(r"\((at a terminal|as root|takes minutes|with the package installed)\b[^)]*\)")

# Programs an example may run: none of them changes anything outside the
# example's own folder.
HARMLESS = {"krv99", "printf", "echo", "grep", "cut", "paste", "tr", "sed", "awk", "sort", "uniq", "wc", "cat",
            "tail", "head", "curl", "jq", "test", "[", "true", "false", "sha256sum"}
# First words that betray a command in a block not tagged as one.
COMMAND_WORDS = HARMLESS | {"make", "cmake", "sudo", "bash", "sh", "apt", "apt-get", "dpkg", "cpack", "xargs",
                            "python3", "man", "ctest", "git", "rm", "cp", "install"}

SERVICE_OPTIONS = re.compile(r"^--?(web|web-mode|listen)(=|$)")
PLACEHOLDER_RE = re.compile(r"^([A-Z_][A-Z0-9_]*)=<[^>]*>$")
ASSIGNMENT_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")
GRID_ROW_RE = re.compile(r"^\s*1\. [a-z]+", re.MULTILINE)
BIP39_WORDS = frozenset(WORDLIST)  # the standard English list, from python3-mnemonic


@dataclass
class Example:
    document: str
    line: int
    command: str                      # as the reader copies it, continuation lines joined by "\n"
    output: list = None               # shown output lines, or None when none is shown
    code: str = ""                    # the command without its trailing comment
    comment: str = ""
    mark: str = None
    problem: str = None               # why it can be neither run nor skipped

    def where(self):
        return f"{self.document}:{self.line}: {self.command.splitlines()[0]}"


@dataclass
class Block:
    document: str
    line: int
    examples: list = field(default_factory=list)


def split_comment(command):
    """(code, comment) of a shell command line: the comment starts at the
    first # outside quotes that begins a word."""
    quote = None
    i = 0
    while i < len(command):
        c = command[i]
        if quote:
            if c == "\\" and quote == '"':
                i += 2
                continue
            if c == quote:
                quote = None
        elif c == "\\":
            i += 2
            continue
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or command[i - 1] in " \t"):
            return command[:i].rstrip(), command[i + 1:].strip()
        i += 1
    return command.rstrip(), ""


def closing(text, i, closer):
    """The index of the `closer` that ends the command substitution whose
    inner text starts at i."""
    depth, quote = 0, None
    while i < len(text):
        c = text[i]
        if c == "\\" and quote != "'":
            i += 2
            continue
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif closer == ")" and c == "(":
            depth += 1
        elif c == closer:
            if depth == 0:
                return i
            depth -= 1
        i += 1
    raise ValueError("unclosed command substitution")


def segments(text):
    """The simple commands of a command line, those of its command
    substitutions ($(...) and `...`) included: split at unquoted |, ;, &,
    parentheses and line ends; a substitution stands as one word X in the
    command around it."""
    found, inner, current, quote, i = [], [], "", None, 0
    while i < len(text):
        c = text[i]
        if c == "\\" and quote != "'":
            current += text[i:i + 2]
            i += 2
            continue
        if quote == "'":
            if c == "'":
                quote = None
            current += c
        elif (c == "$" and text[i + 1:i + 2] == "(") or c == "`":
            start = i + (2 if c == "$" else 1)
            end = closing(text, start, ")" if c == "$" else "`")
            inner += segments(text[start:end])
            current += "X"
            i = end
        elif quote == '"':
            if c == '"':
                quote = None
            current += c
        elif c in "'\"":
            quote = c
            current += c
        elif c in "|;&()\n":
            found.append(current)
            current = ""
        else:
            current += c
        i += 1
    found.append(current)
    return [p.strip() for p in found if p.strip()] + inner


def programs(code):
    """The program each simple command of `code` runs (None where a part
    cannot be read as a command)."""
    found = []
    try:
        simple = segments(code)
    except ValueError:
        return [None]
    for part in simple:
        try:
            words = shlex.split(part)
        except ValueError:
            found.append(None)
            continue
        while words and ASSIGNMENT_RE.match(words[0]):
            words.pop(0)
        if words and words[0] in ("{", "}", "then", "do", "else", "fi", "done"):
            continue
        if words:
            found.append(words[0])
    return found


def classify(example):
    code, comment = split_comment(example.command)
    example.code, example.comment = code, comment
    m = MARK_RE.search(comment)
    if m:
        example.mark = m.group(1)
        return
    if PLACEHOLDER_RE.match(code):
        if not code.startswith("TOKEN="):
            example.problem = "a placeholder the test cannot fill (only TOKEN=<...>, from the service's banner)"
        return
    used = programs(code)
    unknown = sorted({p for p in used if p not in HARMLESS}, key=str) if None not in used else ["(unreadable)"]
    if unknown:
        example.problem = (f"runs {', '.join(map(str, unknown))}, which the test does not run: mark it "
                           f"(at a terminal), (as root), (takes minutes) or (with the package installed), "
                           f"or make it runnable")


def is_service(example):
    try:
        words = shlex.split(example.code)
    except ValueError:
        return False
    return bool(words) and words[0] == "krv99" and any(SERVICE_OPTIONS.match(w) for w in words[1:])


# --- README.md -------------------------------------------------------------

FENCE_RE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([A-Za-z0-9_+-]*)")


def read_console(lines, document, block):
    """Commands ("$ " lines) and their shown output from display lines
    [(number, text)]."""
    example = None
    i = 0
    while i < len(lines):
        number, text = lines[i]
        if text.startswith("$ "):
            command = text[2:]
            while command.endswith("\\") and i + 1 < len(lines):
                i += 1
                command += "\n" + lines[i][1]
            example = Example(document, number, command)
            block.examples.append(example)
        elif example is not None:
            if example.output is None:
                example.output = []
            example.output.append(text)
        i += 1


def read_sh(lines, document, block):
    i = 0
    while i < len(lines):
        number, text = lines[i]
        if not text.strip() or text.lstrip().startswith("#"):
            i += 1
            continue
        command = text
        while split_comment(command.splitlines()[-1])[0].endswith("\\") and i + 1 < len(lines):
            i += 1
            command += "\n" + lines[i][1]
        block.examples.append(Example(document, number, command))
        i += 1


def looks_like_command(text):
    words = text.strip().split()
    return bool(words) and (text.startswith("$ ") or words[0] in COMMAND_WORDS)


def readme_blocks(path):
    blocks, stray = [], []
    with open(path, encoding="utf-8") as f:
        source = f.read().splitlines()
    i = 0
    while i < len(source):
        m = FENCE_RE.match(source[i])
        if not m:
            i += 1
            continue
        indent, fence, tag = len(m.group(1)), m.group(2), m.group(3).lower()
        start = i + 1
        body = []
        i += 1
        while i < len(source) and not source[i].strip().startswith(fence):
            body.append((i + 1, source[i][indent:] if source[i][:indent].strip() == "" else source[i]))
            i += 1
        i += 1
        block = Block(README, start)
        if tag in ("sh", "shell", "bash"):
            read_sh(body, README, block)
        elif tag == "console":
            read_console(body, README, block)
        else:
            stray += [(README, n, t) for n, t in body if looks_like_command(t)]
            continue
        blocks.append(block)
    return blocks, stray


# --- doc/krv99.1 -----------------------------------------------------------

ROFF_ESCAPES = {"-": "-", "e": "\\", "(aq": "'", "(dq": '"', "&": "", " ": " ", "(ti": "~", "(ha": "^",
                "(ga": "`", "(em": "\u2014", "(en": "\u2013", "(mu": "\u00d7"}
ROFF_ESCAPE_RE = re.compile(r"\\(\(..|\[[^\]]*\]|.)")


def unescape_roff(text, where):
    def one(m):
        key = m.group(1)
        if key in ROFF_ESCAPES:
            return ROFF_ESCAPES[key]
        raise ValueError(f"{where}: escape \\{key} in an example: not one the test knows")
    return ROFF_ESCAPE_RE.sub(one, text)


def manual_blocks(path):
    blocks, stray = [], []
    with open(path, encoding="utf-8") as f:
        source = f.read().splitlines()
    i = 0
    while i < len(source):
        line = source[i]
        number = i + 1
        if line.startswith((".Dl ", ".D1 ")):
            text = unescape_roff(line[4:], f"{MANUAL}:{number}")
            block = Block(MANUAL, number)
            if text.startswith("$ "):
                if '"' in text:
                    # A macro line takes double quotes away: the reader would see
                    # another command than the one written.
                    stray.append((MANUAL, number, "double quotes in a .Dl line are dropped by mdoc: use .Bd -literal"))
                read_console([(number, text)], MANUAL, block)
                blocks.append(block)
            elif looks_like_command(text):
                stray.append((MANUAL, number, text))
        elif line.startswith(".Bd "):
            literal = "-literal" in line or "-unfilled" in line
            body = []
            i += 1
            while i < len(source) and not source[i].startswith(".Ed"):
                if not source[i].startswith("."):
                    body.append((i + 1, unescape_roff(source[i], f"{MANUAL}:{i + 1}")))
                i += 1
            if literal:
                block = Block(MANUAL, number)
                read_console(body, MANUAL, block)
                if block.examples:
                    blocks.append(block)
                else:
                    stray += [(MANUAL, n, t) for n, t in body if looks_like_command(t)]
        i += 1
    return blocks, stray


def rendered_manual():
    mandoc = shutil.which("mandoc")
    if not mandoc:
        return None
    out = subprocess.run([mandoc, "-T", "utf8", os.path.join(SOURCE, MANUAL)], capture_output=True, text=True,
                         check=True).stdout
    return re.sub(r".\x08", "", out)


# --- running ---------------------------------------------------------------

def output_matches(shown, actual):
    """Whether `actual` lines equal `shown` lines, where a shown line "..."
    (or "…") stands for any number of lines."""
    if not shown:
        return not actual
    head = shown[0]
    if head.strip() in ("...", "…"):
        rest = shown[1:]
        return any(output_matches(rest, actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and actual[0] == head and output_matches(shown[1:], actual[1:])


def normalised(text):
    lines = [line.rstrip() for line in text.splitlines()]
    while lines and not lines[-1]:
        lines.pop()
    while lines and not lines[0]:
        lines.pop(0)
    return lines


def shape_problem(example, out):
    """Why `out` of an example without shown output does not look like what
    the example runs; None when it does."""
    if ASSIGNMENT_RE.match(example.code) and " " not in example.code.split("=", 1)[0]:
        return None if not out.strip() else "an assignment printed something"
    if not out.strip():
        return "printed nothing"
    last = segments(example.code)[-1]
    try:
        words = shlex.split(last)
    except ValueError:
        return None
    if words and words[0] == "krv99":
        args = [w for w in words[1:] if not w.startswith((">", "<", "2>"))]
        if "--version" in args:
            return None if re.fullmatch(r"krv99 \d+\.\d+\.\d+\n", out) else "not a version line"
        if {"--help", "-h", "help"} & set(args):
            return None if "Usage:" in out and "Commands:" in out else "not the usage text"
        if {"derive", "generate"} & set(args):
            if not GRID_ROW_RE.search(out):
                return "no words shown"
            words_shown = re.findall(r"\d+\. ([a-z]+)", out)
            strange = [w for w in words_shown if w not in BIP39_WORDS]
            return f"words not in the list: {strange}" if strange else None
        if "verify" in args:
            return None if "✅ Valid mnemonic!" in out else "no valid verdict"
    if words and words[0] == "curl" and "/api/generate" in last:
        return None if out.startswith('{"success":true,') else "no success answer"
    return None


class Runner:
    """Runs the blocks of one document in a folder of its own; keeps what ran,
    what was skipped by its mark and what failed."""

    def __init__(self, isolated):
        self.isolated = isolated
        self.folder = tempfile.mkdtemp(prefix="krv99-docs-")
        self.bin = os.path.join(self.folder, "bin")
        os.mkdir(self.bin)
        os.symlink(krv99test.program(), os.path.join(self.bin, "krv99"))
        self.work = os.path.join(self.folder, "work")
        os.mkdir(self.work)
        self.env = {"PATH": f"{self.bin}:/usr/bin:/bin", "HOME": self.work, "TERM": "dumb", "LANG": "C.UTF-8",
                    "LC_ALL": "C.UTF-8"}
        self.ran, self.skipped, self.failures = [], [], []

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def fail(self, example, problem):
        self.failures.append(f"{example.where()}\n    {problem}")

    def start_service(self, example):
        """The service as the example starts it; (server, port substitution)."""
        code, substitute = example.code, None
        if not self.isolated:
            port = webtest.free_port()
            code = code.replace("krv99", f"krv99 --listen 127.0.0.1:{port}", 1)
            substitute = port
        # PATH holds krv99 and nothing else: no desktop opener starts a browser.
        server = webtest.Server(args=["-c", "exec " + code], program="/bin/bash", path_dir=self.bin,
                                wait_ready=False)
        m = re.search(r"Listening on: \S*:(\d+)", server.banner)
        if server.token is None or m is None:
            status, rest, err = server.stop()
            self.fail(example, f"no banner with a token (status {status}):\n{server.banner}{rest}{err}")
            return None, None
        server.port = int(m.group(1))
        server.wait_listening()
        return server, substitute

    def run_block(self, block):
        script = ["set -o pipefail"]
        planned = []
        server, substitute = None, None
        try:
            for example in block.examples:
                classify(example)
                if example.mark:
                    self.skipped.append(example)
                    continue
                if example.problem:
                    self.fail(example, example.problem)
                    continue
                if is_service(example):
                    if server is not None:
                        self.fail(example, "a second service in one block")
                        continue
                    server, substitute = self.start_service(example)
                    self.ran.append(example)
                    continue
                m = PLACEHOLDER_RE.match(example.code)
                if m:
                    if server is None:
                        self.fail(example, "TOKEN=<...> with no service started before it in its block")
                        return
                    script.append(f"{m.group(1)}={server.token}")
                    self.ran.append(example)
                    continue
                code = example.code
                if substitute:
                    code = code.replace(":9990", f":{substitute}")
                n = len(planned)
                script.append(f"{{ {code}\n}} < /dev/null > out{n} 2>&1; echo $? > status{n}")
                planned.append(example)
            if not planned:
                return
            for name in os.listdir(self.work):
                os.remove(os.path.join(self.work, name))
            try:
                subprocess.run(["/bin/bash", "-c", "\n".join(script)], cwd=self.work, env=self.env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            except subprocess.TimeoutExpired:
                self.fail(block.examples[0], "the block did not end within 120 s")
                return
            for n, example in enumerate(planned):
                self.check(example, n)
        finally:
            if server is not None:
                server.stop()

    def check(self, example, n):
        self.ran.append(example)
        try:
            with open(os.path.join(self.work, f"status{n}")) as f:
                status = int(f.read())
            with open(os.path.join(self.work, f"out{n}"), encoding="utf-8", errors="replace") as f:
                out = f.read()
        except (OSError, ValueError):
            self.fail(example, "did not run to its end")
            return
        if krv99test.CRASH_MARKERS.search(out):
            self.fail(example, f"crashed:\n{out[-2000:]}")
        elif status != 0:
            self.fail(example, f"exit status {status}:\n{out[-2000:]}")
        elif example.output is not None:
            shown = [line.rstrip() for line in example.output]
            while shown and not shown[-1]:
                shown.pop()
            if not output_matches(shown, normalised(out)):
                self.fail(example, "output differs from the document's:\n--- shown\n" + "\n".join(shown) +
                          "\n--- printed\n" + out[-3000:])
        else:
            problem = shape_problem(example, out)
            if problem:
                self.fail(example, f"{problem}:\n{out[-2000:]}")


def report(title, examples):
    lines = [f"{title}:"] + [f"  {e.where()}" + (f"   [{e.mark}]" if e.mark else "") for e in examples]
    print("\n".join(lines), file=sys.stderr)


class DocumentExamples(unittest.TestCase):
    isolated = os.environ.get("KRV99_DOCS_ISOLATED") == "1"

    def run_document(self, blocks, stray):
        self.assertTrue(blocks, "no examples found")
        runner = Runner(self.isolated)
        try:
            for block in blocks:
                runner.run_block(block)
            for document, line, text in stray:
                runner.failures.append(f"{document}:{line}: {text}\n    a command outside a sh/console block "
                                       "(README) or without its $ prompt (manual page): the test cannot see it")
            report(f"{blocks[0].document}: run", runner.ran)
            report(f"{blocks[0].document}: skipped by their mark", runner.skipped)
            if runner.failures:
                self.fail("\n" + "\n".join(runner.failures))
        finally:
            runner.close()

    def test_readme(self):
        self.run_document(*readme_blocks(os.path.join(SOURCE, README)))

    def test_manual_page(self):
        self.run_document(*manual_blocks(os.path.join(SOURCE, MANUAL)))

    def test_manual_page_shows_the_examples_as_extracted(self):
        """What the reader of `man krv99` sees is what the test runs."""
        rendered = rendered_manual()
        if rendered is None:
            self.skipTest("mandoc is not installed")
        shown = {line.strip() for line in rendered.splitlines()}
        blocks, _ = manual_blocks(os.path.join(SOURCE, MANUAL))
        missing = []
        for block in blocks:
            for example in block.examples:
                first, *rest = example.command.splitlines()
                for text in ["$ " + first] + rest + (example.output or []):
                    if text.strip() and " ".join(text.split()) not in {" ".join(s.split()) for s in shown}:
                        missing.append(f"{example.document}:{example.line}: {text}")
        self.assertFalse(missing, "lines of the examples that the rendered page does not show:\n" + "\n".join(missing))


class OptionLists(unittest.TestCase):
    """The README's option table and the manual page's OPTIONS name the
    options the program's usage text names, plus the help and version
    options it leaves out, and no other."""

    def test_same_options_everywhere(self):
        usage = subprocess.run([krv99test.program(), "--help"], capture_output=True, text=True, check=True).stdout
        section = usage.split("Options:", 1)[1].split("\n\n", 1)[0]
        program = set(re.findall(r"^\s+(--[a-z-]+)", section, re.MULTILINE))
        program |= set(re.findall(r"^\s+--[a-z-]+, (-[a-z])\b", section, re.MULTILINE))
        program |= {"--help", "-h", "--version"}
        with open(os.path.join(SOURCE, README), encoding="utf-8") as f:
            readme = set()
            for row in re.findall(r"^\| (`-[^|]*)\|", f.read(), re.MULTILINE):
                readme |= set(re.findall(r"`(--?[a-z-]+)", row))
        with open(os.path.join(SOURCE, MANUAL), encoding="utf-8") as f:
            text = f.read()
        options = text.split("\n.Sh OPTIONS\n", 1)[1].split("\n.Sh ", 1)[0]
        manual = set()
        for item in re.findall(r"^\.It (Fl .*)$", options, re.MULTILINE):
            manual |= {"-" + name.replace("\\-", "-") for name in re.findall(r"Fl (\S+)", item)}
        self.assertEqual(readme, program, "README.md's option table")
        self.assertEqual(manual, program, "the manual page's OPTIONS")


class Parsing(unittest.TestCase):
    """The reading of commands the test relies on to skip or refuse them."""

    def test_comment_and_programs(self):
        cases = [
            ("make test   # build and run (takes minutes)", "make test", "build and run (takes minutes)", ["make"]),
            ("printf 'a #b\\n' | krv99 derive # (at a terminal)", "printf 'a #b\\n' | krv99 derive",
             "(at a terminal)", ["printf", "krv99"]),
            ('curl -s "http://x/?token=$TOKEN" -d \'{"a":1}\'', 'curl -s "http://x/?token=$TOKEN" -d \'{"a":1}\'',
             "", ["curl"]),
            ("TOKEN=$(grep -o x f | cut -d= -f2)", "TOKEN=$(grep -o x f | cut -d= -f2)", "", ["grep", "cut"]),
            ("a=$(echo $(date)) krv99 verify", "a=$(echo $(date)) krv99 verify", "", ["krv99", "echo", "date"]),
            ("echo \"$(rm -rf x)\"", "echo \"$(rm -rf x)\"", "", ["echo", "rm"]),
            ("cmake --build b -j\"$(nproc)\"", "cmake --build b -j\"$(nproc)\"", "", ["cmake", "nproc"]),
            ("krv99 verify > /dev/null && echo ok; sudo rm x", "krv99 verify > /dev/null && echo ok; sudo rm x", "",
             ["krv99", "echo", "sudo"]),
        ]
        for line, code, comment, used in cases:
            with self.subTest(line=line):
                self.assertEqual(split_comment(line), (code, comment))
                self.assertEqual(sorted(programs(code)), sorted(used))

    def test_unmarked_unknown_program_is_refused_unrun(self):
        for line, mark, problem in [
            ("sudo apt remove krv99", None, True),
            ("sudo apt remove krv99   # (as root)", "as root", False),
            ("krv99 generate   # (at a terminal)", "at a terminal", False),
            ("echo x | krv99 verify", None, False),
            ("echo `make`", None, True),
            ("PORT=<the port>", None, True),
        ]:
            with self.subTest(line=line):
                example = Example("x", 1, line)
                classify(example)
                self.assertEqual(example.mark, mark)
                self.assertEqual(example.problem is not None, problem)

    def test_output_wildcards(self):
        self.assertTrue(output_matches(["...", "b"], ["a", "x", "b"]))
        self.assertTrue(output_matches(["a", "...", "c", "..."], ["a", "c"]))
        self.assertFalse(output_matches(["...", "b"], ["b", "c"]))
        self.assertFalse(output_matches(["a"], ["a", "b"]))


def isolate():
    """Runs this script again in a network namespace of its own, where the
    service's default port is free; returns only when that cannot be done."""
    if os.environ.get("KRV99_DOCS_ISOLATED") or not netns.can_isolate():
        return
    env = dict(os.environ, KRV99_DOCS_ISOLATED="1")
    command = [netns.UNSHARE, "--net", "/bin/sh", "-c", f'{netns.IP} link set lo up && exec "$@"', "sh",
               sys.executable, os.path.abspath(__file__), *sys.argv[1:]]
    os.execve(netns.UNSHARE, command, env)


if __name__ == "__main__":
    isolate()
    unittest.main()
