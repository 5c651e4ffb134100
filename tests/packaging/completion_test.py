"""The bash completion (completion/krv99.bash): what it offers for a table of
command lines. Each line is given as bash splits it (with "=" a word of its
own, as bash's default word breaks make it); the cursor is at the last word."""
import os
import subprocess
import unittest

SCRIPT = os.environ["KRV99_COMPLETION"]

COMMANDS = "generate derive verify validate help".split()
OPTIONS = ("--mode -m --words -w --passphrase -p --custom-salt --stretch --debug -d --web --web-mode "
           "--listen --trust-proxy --help -h --version").split()
KRV99_COUNTS = "9 18 27 36 45 54 63 72 81 90 99".split()

CASES = [
    # (words after "krv99", offered)
    ([""], COMMANDS),
    (["de"], ["derive"]),
    (["v"], ["verify", "validate"]),
    (["-"], OPTIONS),
    (["--w"], ["--words", "--web", "--web-mode"]),
    (["--mode", ""], ["krv99", "bip39"]),
    (["-m", "b"], ["bip39"]),
    (["-mode", ""], ["krv99", "bip39"]),           # one dash names the same option
    (["--mode", "=", ""], ["krv99", "bip39"]),
    (["--mode", "=", "k"], ["krv99"]),
    (["--mode=b"], ["--mode=bip39"]),              # "=" not a word break
    (["--words", ""], KRV99_COUNTS),
    (["-w", "9"], ["9", "90", "99"]),
    (["-m", "bip39", "-w", ""], ["12", "24"]),
    (["--mode=bip39", "--words", ""], ["12", "24"]),
    (["--mode", "=", "bip39", "-w", "=", ""], ["12", "24"]),
    (["-m", "krv99", "--mode", "bip39", "-w", ""], ["12", "24"]),  # -m krv99 leaves --mode in charge
    (["-m", "bip39", "--mode", "krv99", "-w", ""], ["12", "24"]),  # a short form other than krv99 wins
    (["-m", "krv99", "--words", "1"], ["18"]),
    (["--web", ""], ["internal", "external"]),
    (["--web", "e"], ["external"]),
    (["--web-mode", ""], ["internal", "external"]),
    (["--web-mode", "=", "i"], ["internal"]),
    (["-m", "bip39", ""], COMMANDS),
    (["-d", "-w", "12", "g"], ["generate"]),
    (["--passphrase", ""], []),                    # free text
    (["-p", "w"], []),                             # a passphrase "w", not the option -w
    (["--custom-salt", ""], []),
    (["--stretch", "=", ""], []),
    (["--listen", ""], []),
    (["generate", ""], []),                        # after the command: positional only
    (["derive", "-"], []),
    (["--", ""], []),
]


def offered(words):
    line = " ".join(["krv99"] + words)
    script = (
        'source "$1"; shift\n'
        'COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="$LINE"; COMP_POINT=${#LINE}\n'
        '_krv99\n'
        'printf "%s\\n" "${COMPREPLY[@]}"\n')
    out = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "completion", SCRIPT, "krv99", *words],
                         env=dict(os.environ, LINE=line), capture_output=True, text=True, check=True).stdout
    return sorted(w for w in out.split("\n") if w)


class Completion(unittest.TestCase):
    def test_table(self):
        for words, expected in CASES:
            with self.subTest(line=" ".join(words)):
                self.assertEqual(offered(words), sorted(expected))

    def test_registered_for_krv99(self):
        out = subprocess.run(["bash", "--norc", "--noprofile", "-c", 'source "$1"; complete -p krv99', "c", SCRIPT],
                             capture_output=True, text=True, check=True).stdout
        self.assertEqual(out.strip(), "complete -F _krv99 krv99")


if __name__ == "__main__":
    unittest.main()
