"""Launches measured by the start-up benchmarks: the shell, MiniBrowser and the demo server alone,
each in a private home and source tree. Run inside tests/gui/run-in-session (a display of its own),
and on a network of its own when others use port 4317."""

import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The GUI tests' harness: private source trees, stopping the servers started in them.
sys.path.insert(0, os.path.join(ROOT, "tests", "gui"))
import harness  # noqa: E402

# The demo server, unchanged, as a source tree's server.
DEMO_SERVER = "require(%s);\n" % json.dumps(os.path.join(ROOT, "demo", "server", "src", "server.js"))
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
# Where the demo server's start page draws its heading: below the 40 px title bar, near the top;
# the loading page has no heading text there.
SERVER_PAGE_BAND = ("--band", "48", "152")
# A server that never answers: the shell shows its loading page alone.
SILENT_SERVER = "setInterval(() => {}, 1 << 30);\n"
BOOT_REQUEST = b"GET /api/boot HTTP/1.0\r\nHost: 127.0.0.1:4317\r\nConnection: close\r\n\r\n"


class Launch:
    """What paint_watch saw of one launch."""

    def __init__(self, output):
        painted, white, resident = output.split()
        self.painted_ms = float(painted)
        self.white_samples = int(white)
        self.resident_kib = int(resident)


class Bench:
    def __init__(self, build):
        self.build = build
        self.watch = os.path.join(build, "bench", "paint_watch")
        self.shell_program = os.path.join(build, "bin", "vantrel")
        self.work = tempfile.mkdtemp(prefix="vantrel-bench-")
        self.page = os.path.join(self.work, "index.html")
        subprocess.run([os.path.join(build, "bench", "dump_loading_page"), self.page], check=True)

    def _home(self, server_js):
        home = tempfile.mkdtemp(dir=self.work)
        tree = harness.make_source_tree(home, server_js)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), VANTREL_HOME=tree)
        return home, tree, env

    def _watch(self, options, command, env):
        result = subprocess.run([self.watch, *options, "60", *command], capture_output=True, text=True, env=env)
        if result.returncode != 0:
            print(result.stderr.strip(), file=sys.stderr)
            return None
        return Launch(result.stdout)

    def shell(self, server_js=DEMO_SERVER, options=(), tail_ms=0):
        """The shell launched on a fresh home whose server is the demo server (or `server_js`)."""
        home, tree, env = self._home(server_js)
        try:
            return self._watch([*options, "--tail", str(tail_ms)], [self.shell_program], env)
        finally:
            harness.stop_servers_of(tree)
            shutil.rmtree(home, ignore_errors=True)

    def minibrowser(self, options=(), tail_ms=0):
        """MiniBrowser opening the same loading page from a file."""
        home, _, env = self._home(SILENT_SERVER)
        try:
            return self._watch([*options, "--tail", str(tail_ms)],
                               [MINIBROWSER, "--full-screen", "file://" + self.page], env)
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def demo_server_alone(self):
        """Milliseconds from starting `node` with the demo server until it answers /api/boot, as
        the shell would start it (its tree as the working folder, a fresh data folder)."""
        home, tree, env = self._home(DEMO_SERVER)
        env.update(PORT="4317", VANTREL_DATA_DIR=os.path.join(home, "data"))
        start = time.monotonic()
        server = subprocess.Popen(["node", "src/server.js"], cwd=tree, env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while server.poll() is None and time.monotonic() - start < 60:
                if answers():
                    return (time.monotonic() - start) * 1e3
                time.sleep(0.001)
            return None
        finally:
            server.kill()
            server.wait()
            harness.stop_servers_of(tree)
            shutil.rmtree(home, ignore_errors=True)

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)


def answers():
    """The shell's readiness probe: an HTTP reply to GET /api/boot on 127.0.0.1:4317."""
    try:
        with socket.create_connection(("127.0.0.1", 4317), timeout=2) as connection:
            connection.sendall(BOOT_REQUEST)
            reply = b""
            while len(reply) < 5:
                piece = connection.recv(5 - len(reply))
                if not piece:
                    break
                reply += piece
            return reply == b"HTTP/"
    except OSError:
        return False


def start(argv):
    """The Bench and the number of rounds from a script's command line (<build> [rounds]); notes
    the machine's load."""
    rounds = int(argv[2]) if len(argv) > 2 else 10
    print(load_note() + " at the start", flush=True)
    return Bench(argv[1]), rounds


def alternate(bench, rounds, measures):
    """Runs each measure once a round, in turn, so that none always meets a warmer or busier
    machine; a list of what each returned (None, a failed run, left out). Removes the bench's
    files at the end."""
    results = [[] for _ in measures]
    try:
        for _ in range(rounds):
            for measure, values in zip(measures, results):
                if (value := measure()) is not None:
                    values.append(value)
    finally:
        bench.remove()
    return results


def median(values):
    return statistics.median(values) if values else float("nan")


def load_note():
    return "load average %.2f %.2f %.2f" % os.getloadavg()
