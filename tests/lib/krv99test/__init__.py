"""Shared support of the Python tests: the program under test, its version,
an independent KRV-99 and BIP-39 reference, one web-server harness, the
pseudo-terminal runners, one tmux runner and the network-namespace probe.

CTest passes the program's path (KRV99_BIN) and version (KRV99_VERSION); a
test script finds this package through KRV99_TEST_LIB or, run by hand, next
to its own folder (see `tests/lib/README`)."""

import os
import re

# A sanitizer or the C++ runtime speaking: never part of the program's output.
CRASH_MARKERS = re.compile(r"Sanitizer|runtime error:|terminate called|Segmentation fault|core dumped")


def _required(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run the test through ctest")
    return value


def program():
    """The krv99 program under test."""
    return _required("KRV99_BIN")


def version():
    """The version the program was built with, as it prints it."""
    return _required("KRV99_VERSION")


def address_sanitized():
    """Whether the program under test is built with AddressSanitizer, whose
    shadow memory needs terabytes of address space: a cap on the address
    space (ulimit -v) then stops it before main."""
    with open(program(), "rb") as f:
        return b"__asan_init" in f.read()


def health_body():
    """The exact reply of the health route."""
    return b'{"status":"ok","version":"%s"}\n' % version().encode()


def strip_escapes(text):
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


def assert_no_crash(test, status, output, expected_status):
    test.assertEqual(status, expected_status, output[-2000:])
    test.assertIsNone(CRASH_MARKERS.search(output), output[-2000:])
