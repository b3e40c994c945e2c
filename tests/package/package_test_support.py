"""Helpers of the package tests: commands, polling, the demo server's port, and ending the
processes a test started in a root of its own."""

import os
import signal
import subprocess
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from harness import wait_for  # noqa: E402,F401  (the tests' one polling helper)

SERVER_PORT = 4317


def run(command, check=True, text=True, **kwargs):
    """Runs a command to its end; with check, a failure raises with everything it printed."""
    result = subprocess.run(command, capture_output=True, text=text, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{command} exited with {result.returncode}:\n{result.stdout}\n{result.stderr}")
    return result


def http_get(path):
    """The body of a 200 answer of the local server, or None."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{SERVER_PORT}{path}", timeout=5) as reply:
            return reply.read().decode() if reply.status == 200 else None
    except (urllib.error.URLError, ConnectionError, TimeoutError):
        return None


def kill_and_wait(pid, timeout=10.0):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return
    wait_for(lambda: not os.path.exists(f"/proc/{pid}") or _is_zombie(pid), timeout,
             message=f"process {pid} to end")


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def kill_processes_rooted_in(root):
    """Ends every process whose root folder is root (what a test started in a chroot there)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/root") == root:
                kill_and_wait(int(entry))
        except OSError:
            continue
