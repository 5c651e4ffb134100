"""Network namespaces of the test's own, where a fixed port (the service's
default 9990) is free of every other test and helper on the machine."""

import shutil
import subprocess

UNSHARE = shutil.which("unshare")
IP = shutil.which("ip")

# Holds port 9990 on every IPv4 address, then runs the rest of its command
# line: a web service started by it fails to listen, so no server ever runs.
HOLD_PORT = r"""
import os, socket, sys
s = socket.socket()
s.bind(("0.0.0.0", 9990))
s.listen()
os.set_inheritable(s.fileno(), True)
os.execv(sys.argv[1], sys.argv[1:])
"""


def can_isolate():
    """Whether this process may create a network namespace (root, or user
    namespaces allowed) and has the tools to set it up."""
    if not UNSHARE or not IP:
        return False
    try:
        return subprocess.run([UNSHARE, "--net", "true"], capture_output=True, timeout=20).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def holding_port_9990(command):
    """`command` (a list) run in a fresh network namespace, loopback up, with
    port 9990 already taken: the command line to start."""
    return [UNSHARE, "--net", "/bin/sh", "-c", f'{IP} link set lo up && exec "$@"', "sh",
            "/usr/bin/python3", "-c", HOLD_PORT, *command]


def isolated(command):
    """`command` (a list) run in a fresh network namespace with loopback up,
    where every port is free: the command line to start."""
    return [UNSHARE, "--net", "/bin/sh", "-c", f'{IP} link set lo up && exec "$@"', "sh", *command]
