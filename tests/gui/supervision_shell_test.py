"""The whole shell supervising the demo server: the main window reaches the server with its
window key, and a server that dies is launched again and the window follows it."""

import os
import signal
import unittest

import harness


def read_text(path):
    try:
        with open(path) as file:
            return file.read()
    except OSError:
        return None


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


class Supervision(unittest.TestCase):
    def setUp(self):
        self.home = harness.Home()
        self.tree = harness.make_source_tree(self.home.path)
        self.data = os.path.join(self.tree, ".local")
        self.records = os.path.join(self.home.path, "requests.jsonl")
        self.shell = None

    def tearDown(self):
        if self.shell:
            self.shell.stop()
        # The server outlives the shell by design: end it here.
        harness.stop_launched_server(self.data)
        self.home.remove()

    def server_pid(self):
        pid = (read_text(os.path.join(self.data, "runtime.lock")) or "").strip()
        return int(pid) if pid.isdigit() else None

    def window_key(self):
        return (read_text(os.path.join(self.data, "window.key")) or "").strip()

    def start_page_requested(self, key):
        wanted = f"/?window={key}"
        return any(r.get("path") == wanted for r in harness.read_records(self.records))

    def test_the_window_reaches_the_server_and_follows_a_relaunch(self):
        self.shell = harness.Shell(self.home.environment(VANTREL_HOME=self.tree, DEMO_RECORD_FILE=self.records))
        harness.wait_for_window()

        # The shell launched the server itself, with its data in the tree, and sent the window
        # to its start page with the window key.
        first_pid = harness.wait_for(self.server_pid, timeout=30, message="runtime.lock")
        first_key = harness.wait_for(self.window_key, timeout=30, message="window.key")
        harness.wait_for(lambda: self.start_page_requested(first_key), timeout=30,
                         message="the start page with the window key")

        os.kill(first_pid, signal.SIGKILL)

        # From the fourth failed probe on (about 8 s) the server is launched again, and the
        # window goes to the new server with the new key.
        def relaunched():
            pid = self.server_pid()
            return pid if pid and pid != first_pid and process_alive(pid) else None

        harness.wait_for(relaunched, timeout=60, message="a relaunched server")
        second_key = harness.wait_for(lambda: (k := self.window_key()) != first_key and k, timeout=30,
                                      message="a new window key")
        harness.wait_for(lambda: self.start_page_requested(second_key), timeout=30,
                         message="the new start page with the new window key")
        self.assertFalse(self.shell.exited(), self.shell.text())


if __name__ == "__main__":
    unittest.main()
