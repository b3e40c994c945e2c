"""Shared pieces of the supervision benchmarks: a private home and source tree whose server is the
demo server, the shell started on it, and the demo server's request records."""

import datetime
import json
import os
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The GUI tests' harness: private source trees, the demo server's records, stopping servers.
sys.path.insert(0, os.path.join(ROOT, "tests", "gui"))
import harness  # noqa: E402
DEMO = os.path.join(ROOT, "demo", "server", "src", "server.js")

# Notes the moment the server starts listening, then runs the demo server unchanged.
WRAPPER = """\
const fs = require('node:fs');
const http = require('node:http');
const listen = http.Server.prototype.listen;
http.Server.prototype.listen = function (...args) {
  this.once('listening', () => fs.writeFileSync(process.env.BENCH_LISTEN_FILE, String(Date.now())));
  return listen.apply(this, args);
};
require(%s);
"""


def wait_for(condition, timeout, what):
    return harness.wait_for(condition, timeout=timeout, interval=0.02, message=what)


class Run:
    """One shell on a fresh home and source tree."""

    def __init__(self, shell, **server_env):
        self.work = tempfile.mkdtemp(prefix="vantrel-bench-")
        self.tree = harness.make_source_tree(self.work, WRAPPER % json.dumps(DEMO))
        self.data = os.path.join(self.tree, ".local")
        self.records = os.path.join(self.work, "requests.jsonl")
        self.listen_file = os.path.join(self.work, "listening")
        env = dict(os.environ, HOME=self.work, XDG_DATA_HOME=os.path.join(self.work, "share"),
                   VANTREL_HOME=self.tree, DEMO_RECORD_FILE=self.records, BENCH_LISTEN_FILE=self.listen_file,
                   **server_env)
        self.process = subprocess.Popen([shell], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)

    def records_list(self):
        return harness.read_records(self.records)

    def window_request_time(self):
        """Epoch ms of the first request for the start page with the window key, or None."""
        for record in self.records_list():
            if record.get("path", "").startswith("/?window="):
                stamp = datetime.datetime.fromisoformat(record["time"].replace("Z", "+00:00"))
                return stamp.timestamp() * 1000.0
        return None

    def listening_time(self):
        try:
            with open(self.listen_file) as file:
                return float(file.read())
        except (OSError, ValueError):
            return None

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)
        harness.stop_servers_of(self.tree)
        subprocess.run(["rm", "-rf", self.work])


def cpu_seconds(pid, thread=None):
    """User plus system CPU time of a process (or one of its threads), in seconds."""
    path = f"/proc/{pid}/task/{thread}/stat" if thread else f"/proc/{pid}/stat"
    with open(path) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listing:
            return [int(p) for p in listing.read().split()]
    except OSError:
        return []
