"""Fault soak: the real shell supervising the demo server on a virtual display, while a fault
driver injects, at random intervals, the faults a user's machine deals out: the server killed,
stopped and continued, garbage or another program's id in runtime.lock, the data folder read-only
while the server has to start again, port 4317 held by a listener that never answers, second
launches with deep links, restarts asked for from the loading page's button, and the engine's
web process killed under the main window.

After each fault it waits until the system has recovered: the server answers GET /api/boot and
the main window shows the server's page again (the tray's "Make the window solid" reaches the
page's __vantrelSolid hook, which reports to the server). It then prints the faults by kind, the
recovery times (median, max), the restarts started, the shell's memory and open descriptors at
start and end with their slope per hour, the processes left over once the shell has quit, and
whether a window was left on an error.

Bounded: it runs for --minutes (default 10) and stops by itself. Run it through bench/soak/run,
which gives it a display, a session bus and private network and mount namespaces."""

import argparse
import ctypes
import http.client
import os
import random
import signal
import statistics
import subprocess
import sys
import time

EXECUTABLE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
os.environ["VANTREL_EXECUTABLE"] = EXECUTABLE
os.environ["VANTREL_SOURCE_DIR"] = SOURCE_DIR
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "gui"))
import harness  # noqa: E402

# A start that meets "already running" waits up to 360 s for that other server, and the next
# scheduled restart comes up to 60 s later.
RECOVERY_LIMIT = 480.0
PR_SET_CHILD_SUBREAPER = 36
BUTTON_COLOUR = bytes((0x4C, 0x8D, 0xFF))  # the loading page's restart button
SCREEN = (1440, 900)


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def read_text(path):
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except OSError:
        return None


def stat_fields(pid):
    """(state, parent pid) of a process, or None when it is gone."""
    text = read_text(f"/proc/{pid}/stat")
    if not text:
        return None
    fields = text.rsplit(")", 1)[1].split()
    return fields[0], int(fields[1])


def alive(pid):
    fields = stat_fields(pid)
    return fields is not None and fields[0] not in ("Z", "X")


def descendants(root):
    """Every process below `root`, by parent ids."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(int(entry))
            if fields:
                children.setdefault(fields[1], []).append(int(entry))
    found, stack = [], [root]
    while stack:
        for child in children.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return found


def describe(pid):
    command = (read_text(f"/proc/{pid}/cmdline") or "").replace("\0", " ").strip()
    return f"{pid} {command or read_text(f'/proc/{pid}/comm') or '?'}".strip()


def slope_per_hour(samples):
    """Least-squares slope of (seconds, value) samples, per hour."""
    if len(samples) < 3:
        return 0.0
    times = [t for t, _ in samples]
    values = [v for _, v in samples]
    mean_t, mean_v = statistics.fmean(times), statistics.fmean(values)
    spread = sum((t - mean_t) ** 2 for t in times)
    if spread == 0:
        return 0.0
    return sum((t - mean_t) * (v - mean_v) for t, v in samples) / spread * 3600


class Soak:
    def __init__(self, minutes, seed):
        self.rng = random.Random(seed)
        self.duration = minutes * 60
        self.home = harness.Home()
        self.tree = harness.make_source_tree(self.home.path)
        self.data = os.path.join(self.tree, ".local")
        self.records = os.path.join(self.home.path, "requests.jsonl")
        self.env = self.home.environment(VANTREL_HOME=self.tree, DEMO_RECORD_FILE=self.records)
        self.faults = []  # {"kind", "detail", "end", "recovered" (seconds or None)}
        self.memory = []  # (seconds since start, shell RSS in KiB, open descriptors, web processes' RSS in KiB)
        self.links_sent = 0
        self.links_delivered_now = 0
        self.started = time.monotonic()
        self.watcher = None
        self.shell = None
        self.tray = None
        # The foreign process whose id a fault writes into runtime.lock: it must never be stopped.
        self.foreign = subprocess.Popen(["sleep", "100000"])

    # ---- what the soak watches ----------------------------------------------------------------

    def server_pid(self):
        """The demo server running in the tree (runtime.lock may be garbage on purpose)."""
        for pid in harness.processes_in(self.tree):
            if (read_text(f"/proc/{pid}/comm") or "").strip() == "node" and alive(pid):
                return pid
        return None

    def server_answers(self):
        try:
            connection = http.client.HTTPConnection("127.0.0.1", harness.SERVER_PORT, timeout=2)
            connection.request("GET", "/api/boot")
            ok = connection.getresponse().status == 200
            connection.close()
            return ok
        except OSError:
            return False

    def hook_reports(self, hook):
        return sum(1 for r in harness.read_records(self.records) if r.get("path", "").startswith(f"/demo/hook?hook={hook}"))

    def window_on_server_page(self):
        """The tray's solid item runs the page's __vantrelSolid hook, which only the server's page
        has; the page reports each call to the server."""
        before = self.hook_reports("__vantrelSolid")
        try:
            self.tray.click("Make the window solid")
        except Exception:
            return False
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            if self.hook_reports("__vantrelSolid") > before:
                return True
            time.sleep(0.2)
        return False

    def healthy(self):
        return self.server_answers() and self.window_on_server_page()

    def sample(self):
        pid = self.shell.process.pid
        status = read_text(f"/proc/{pid}/status") or ""
        rss = next((int(line.split()[1]) for line in status.splitlines() if line.startswith("VmRSS:")), 0)
        try:
            descriptors = len(os.listdir(f"/proc/{pid}/fd"))
        except OSError:
            descriptors = 0
        web = 0
        for child in descendants(pid):
            for line in (read_text(f"/proc/{child}/status") or "").splitlines():
                if line.startswith("VmRSS:"):
                    web += int(line.split()[1])
        self.memory.append((time.monotonic() - self.started, rss, descriptors, web))

    def reap(self):
        """The soak is the subreaper of the servers the shell detaches: collect the ended ones."""
        for pid in descendants(os.getpid()):
            fields = stat_fields(pid)
            if fields and fields[0] == "Z" and fields[1] == os.getpid() and pid not in (
                    self.shell.process.pid, self.foreign.pid):
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass

    def wait(self, seconds):
        """Sleeps, sampling memory every 5 s and reaping."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not self.memory or time.monotonic() - self.started - self.memory[-1][0] >= 5:
                self.sample()
            self.reap()
            if self.shell.exited():
                raise RuntimeError("the shell ended:\n" + self.shell.text())
            time.sleep(min(0.5, max(0.0, end - time.monotonic())))

    def wait_recovered(self, since):
        while time.monotonic() - since < RECOVERY_LIMIT:
            if self.healthy():
                return time.monotonic() - since
            self.wait(1)
        return None

    # ---- the faults ---------------------------------------------------------------------------

    def kill_server(self):
        pid = self.server_pid()
        if pid:
            os.kill(pid, signal.SIGKILL)
        return pid

    def fault_kill(self):
        return f"SIGKILL {self.kill_server()}"

    def fault_stop(self):
        pid = self.server_pid()
        seconds = self.rng.uniform(3, 20)
        os.kill(pid, signal.SIGSTOP)
        self.wait(seconds)
        os.kill(pid, signal.SIGCONT)
        return f"SIGSTOP {pid} for {seconds:.0f} s"

    def fault_lock_garbage(self):
        garbage = self.rng.choice([os.urandom(self.rng.randint(1, 40)), b"-1", b"99999999999", b" \n", b"+",
                                   b"12abc", b"\xff\xfe1\x00"])
        with open(os.path.join(self.data, "runtime.lock"), "wb") as lock:
            lock.write(garbage)
        return f"runtime.lock = {garbage[:16]!r}"

    def fault_lock_foreign(self):
        with open(os.path.join(self.data, "runtime.lock"), "w") as lock:
            lock.write(f"{self.foreign.pid}\n")
        return f"runtime.lock names {self.foreign.pid} (sleep)"

    def fault_read_only(self):
        seconds = self.rng.uniform(10, 30)
        mounted = subprocess.run(["mount", "--bind", self.data, self.data]).returncode == 0 and \
            subprocess.run(["mount", "-o", "remount,ro,bind", self.data]).returncode == 0
        if not mounted:
            raise RuntimeError("cannot make the data folder read-only: run the soak through bench/soak/run")
        try:
            # The server has to start again while nothing in its folder can be written.
            pid = self.kill_server()
            self.wait(seconds)
        finally:
            subprocess.run(["umount", self.data], check=True)
        return f"read-only for {seconds:.0f} s, server {pid} killed at its start"

    def fault_port_taken(self):
        seconds = self.rng.uniform(5, 30)
        pid = self.kill_server()
        deadline = time.monotonic() + 5
        listener = None
        while listener is None:
            try:
                listener = harness.SilentListener()
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        try:
            self.wait(seconds)
        finally:
            listener.close()
        return f"server {pid} killed, 4317 held silently for {seconds:.0f} s"

    def fault_second_launch(self):
        self.links_sent += 1
        link_id = f"soak-{self.links_sent}"
        before = self.hook_reports("__vantrelOpenLink")
        launch = subprocess.run([EXECUTABLE, f"vantrel://open/task/{link_id}"], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        delivered = False
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and not delivered:
            delivered = self.hook_reports("__vantrelOpenLink") > before
            time.sleep(0.2)
        self.links_delivered_now += delivered
        if launch.returncode != 0:
            raise RuntimeError(f"a second launch exited with {launch.returncode}")
        return f"vantrel://open/task/{link_id}, exit 0, {'delivered to the page' if delivered else 'kept for later'}"

    def restart_button(self):
        """The centre of the loading page's restart button on the screen, or None. The button is
        the only thing of its colour on the loading page, a pill in the middle of the screen; the
        server's page has many things of that colour."""
        shot = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True)
        pixels = shot.stdout
        width, height = SCREEN
        if len(pixels) != width * height * 3:
            return None
        rows = [y for y in range(height) if pixels[y * width * 3:(y + 1) * width * 3].count(BUTTON_COLOUR) >= 8]
        if not rows or rows[-1] - rows[0] != len(rows) - 1 or not 20 <= len(rows) <= 60:
            return None
        middle = (rows[0] + rows[-1]) // 2
        row = pixels[middle * width * 3:(middle + 1) * width * 3]
        columns = [x for x in range(width) if row[x * 3:x * 3 + 3] == BUTTON_COLOUR]
        centre = (columns[0] + columns[-1]) // 2
        if abs(centre - width // 2) > 4:
            return None
        return centre, middle

    def fault_page_restart(self):
        pid = self.server_pid()
        os.kill(pid, signal.SIGSTOP)
        try:
            # A stopped server is "busy": from the fourth failed probe the window shows the loading
            # page with its restart button.
            deadline = time.monotonic() + 120
            button = None
            while button is None and time.monotonic() < deadline:
                self.wait(2)
                button = self.restart_button()
            if button is None:
                raise RuntimeError("the loading page's restart button did not appear")
            # The restart stops only the server that runtime.lock names (an earlier fault may have
            # left garbage or another program's id there); that one must end.
            named = (read_text(os.path.join(self.data, "runtime.lock")) or "").strip() == str(pid)
            subprocess.run(["xdotool", "mousemove", str(button[0]), str(button[1]), "click", "1"], check=True)
            deadline = time.monotonic() + 20
            while alive(pid) and time.monotonic() < deadline:
                self.wait(0.5)
            if alive(pid) and named:
                raise RuntimeError("the restart button did not stop the server that runtime.lock names")
        finally:
            if alive(pid):
                os.kill(pid, signal.SIGCONT)
        outcome = "stopped and replaced" if named else "left alone: runtime.lock did not name it"
        return f"server {pid} stopped; restart pressed on the loading page at {button}, the server {outcome}"

    def fault_web_process(self):
        """The engine's page process dies under the main window (an out-of-memory kill, say)."""
        pids = [pid for pid in descendants(self.shell.process.pid)
                if (read_text(f"/proc/{pid}/comm") or "").strip().startswith("WebKitWebProces")]
        if not pids:
            raise RuntimeError("no web process under the shell")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        return "web processes " + ", ".join(map(str, pids)) + " killed"

    KINDS = {
        "kill": fault_kill,
        "stop-continue": fault_stop,
        "lock-garbage": fault_lock_garbage,
        "lock-foreign-pid": fault_lock_foreign,
        "read-only-data": fault_read_only,
        "port-taken": fault_port_taken,
        "second-launch-link": fault_second_launch,
        "page-restart": fault_page_restart,
        "web-process-killed": fault_web_process,
    }

    # ---- the run ------------------------------------------------------------------------------

    def start(self):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.watcher = harness.StatusNotifierWatcher()
        self.shell = harness.Shell(self.env)
        harness.wait_for_window(timeout=60)
        harness.wait_for(lambda: self.watcher.registered, timeout=30, message="the tray item")
        self.tray = harness.TrayClient(self.watcher.registered[0][0])
        harness.wait_for(self.healthy, timeout=90, interval=1, message="the server's page in the main window")
        log(f"shell {self.shell.process.pid} up, server {self.server_pid()}")
        # The engine keeps opening connections and caches for a while after the first page: the
        # figures at start are taken once that has settled.
        self.wait(30)
        self.memory.clear()
        self.sample()

    def run(self):
        self.start()
        deadline = self.started + self.duration - 30
        order = list(self.KINDS)
        while time.monotonic() < deadline:
            # Every kind comes up once before any comes up again, in a random order.
            if not order:
                order = list(self.KINDS)
            kind = order.pop(self.rng.randrange(len(order)))
            log(f"fault: {kind}")
            try:
                detail = self.KINDS[kind](self)
            except (RuntimeError, OSError, subprocess.SubprocessError) as error:
                # Reported with the fault; recovery is still waited for and counted.
                detail = f"FAILED: {error}"
            end = time.monotonic()
            recovered = self.wait_recovered(end)
            self.sample()
            self.faults.append({"kind": kind, "detail": detail, "recovered": recovered, "rss": self.memory[-1][1],
                                "descriptors": self.memory[-1][2]})
            log(f"  {detail}; " + (f"recovered in {recovered:.1f} s" if recovered is not None else "NOT recovered"))
            self.wait(self.rng.uniform(3, 15))
        self.wait(max(0.0, self.started + self.duration - time.monotonic()))

    def finish(self):
        report = {}
        report["window_on_server_page"] = self.healthy()
        self.sample()
        windows = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.shell.process.pid), "--onlyvisible",
                                  "--name", "."], capture_output=True, text=True).stdout.split()
        report["windows"] = [subprocess.run(["xdotool", "getwindowname", w], capture_output=True,
                                            text=True).stdout.strip() for w in windows]
        report["restarts"] = sum((read_text(os.path.join(self.data, name)) or "").count("=== Vantrel server starting")
                                 for name in ("server.log", "server.log.old"))
        report["foreign_alive"] = alive(self.foreign.pid)
        # Quit the window alone: the server stays (by design), nothing else may.
        self.tray.click("Quit Vantrel window")
        self.shell.wait(timeout=30)
        self.foreign.kill()
        self.foreign.wait()
        time.sleep(2)
        self.reap()
        server = self.server_pid()
        report["server"] = server
        report["leftovers"] = [describe(pid) for pid in descendants(os.getpid())
                               if pid != server and pid not in descendants(server or -1) and alive(pid)]
        return report

    def cleanup(self):
        if self.shell:
            self.shell.stop()
        if alive(self.foreign.pid):
            self.foreign.kill()
        harness.stop_servers_of(self.tree)
        if self.watcher:
            self.watcher.stop()
        subprocess.run(["umount", self.data], stderr=subprocess.DEVNULL)
        self.home.remove()


def print_report(soak, report):
    print()
    print(f"== Fault soak: {soak.duration / 60:.0f} minutes, {len(soak.faults)} faults")
    print(f"{'fault':<20} {'count':>5} {'recovered':>9} {'median s':>9} {'max s':>7}")
    for kind in Soak.KINDS:
        faults = [f for f in soak.faults if f["kind"] == kind]
        times = [f["recovered"] for f in faults if f["recovered"] is not None]
        median = f"{statistics.median(times):.1f}" if times else "-"
        maximum = f"{max(times):.1f}" if times else "-"
        print(f"{kind:<20} {len(faults):>5} {len(times):>9} {median:>9} {maximum:>7}")
    every = [f["recovered"] for f in soak.faults if f["recovered"] is not None]
    if every:
        print(f"{'all':<20} {len(soak.faults):>5} {len(every):>9} {statistics.median(every):>9.1f} {max(every):>7.1f}")
    print(f"server launches by the shell: {report['restarts']} (restarts started: {max(0, report['restarts'] - 1)})")
    print(f"deep links sent by second launches: {soak.links_sent}, delivered to the page at once: "
          f"{soak.links_delivered_now} (the others waited for the server page's address)")
    first, last = soak.memory[0], soak.memory[-1]
    rss = [(t, r / 1024) for t, r, _, _ in soak.memory]
    fds = [(t, d) for t, _, d, _ in soak.memory]
    web = [(t, w / 1024) for t, _, _, w in soak.memory]
    # The first trip to the loading page and back loads what stays loaded: a one-time step that a
    # slope over the whole run reads as growth. The second half's slope shows a trend alone.
    half = soak.memory[-1][0] / 2

    def second_half(samples):
        return [(t, v) for t, v in samples if t >= half]

    print(f"shell RSS: {first[1] / 1024:.1f} MiB at start, {last[1] / 1024:.1f} MiB at end, "
          f"slope {slope_per_hour(rss):+.2f} MiB/h, over the second half {slope_per_hour(second_half(rss)):+.2f} MiB/h "
          f"({len(rss)} samples)")
    print(f"shell open descriptors: {first[2]} at start, {last[2]} at end, slope {slope_per_hour(fds):+.2f}/h, "
          f"over the second half {slope_per_hour(second_half(fds)):+.2f}/h")
    print(f"web engine processes' RSS: {first[3] / 1024:.1f} MiB at start, {last[3] / 1024:.1f} MiB at end, "
          f"slope {slope_per_hour(web):+.2f} MiB/h, over the second half {slope_per_hour(second_half(web)):+.2f} MiB/h")
    # Sampled at the same point of every cycle (just recovered), so that what a cycle leaves behind
    # adds up here.
    print("shell RSS (MiB) / open descriptors after each recovery: "
          + ", ".join(f"{f['rss'] / 1024:.1f}/{f['descriptors']}" for f in soak.faults))
    print(f"processes left over after quitting the window: {len(report['leftovers'])} besides the server "
          f"({report['server']})" + "".join(f"\n  {p}" for p in report["leftovers"]))
    print(f"the process named by a foreign runtime.lock survived: {'yes' if report['foreign_alive'] else 'NO'}")
    print(f"main window back on the server's page at the end: {'yes' if report['window_on_server_page'] else 'NO'}; "
          f"windows shown: {report['windows']}")
    for fault in soak.faults:
        if fault["recovered"] is None:
            print(f"NOT recovered: {fault['kind']}: {fault['detail']}")
        elif fault["detail"].startswith("FAILED"):
            print(f"not injected as planned: {fault['kind']}: {fault['detail']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("executable")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    log(f"seed {seed}")
    soak = Soak(args.minutes, seed)
    try:
        soak.run()
        report = soak.finish()
    finally:
        soak.cleanup()
    print_report(soak, report)
    bad = (any(f["recovered"] is None or f["detail"].startswith("FAILED") for f in soak.faults) or report["leftovers"]
           or not report["foreign_alive"] or not report["window_on_server_page"])
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
