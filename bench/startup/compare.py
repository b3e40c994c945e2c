"""Runs the shell and MiniBrowser alternately and compares their medians (see bench/startup/run)."""

import os
import statistics
import subprocess
import sys
import tempfile

build, rounds = sys.argv[1], int(sys.argv[2])
watch = os.path.join(build, "bench", "paint_watch")
shell = os.path.join(build, "bin", "vantrel")
minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

work = tempfile.mkdtemp(prefix="vantrel-bench-")
page = os.path.join(work, "index.html")
subprocess.run([os.path.join(build, "bench", "dump_loading_page"), page], check=True)

# A private home and source tree whose server never starts: both programs show the page alone.
tree = os.path.join(work, "tree")
os.makedirs(os.path.join(tree, "src"))
with open(os.path.join(tree, "src", "server.js"), "w") as script:
    script.write("setInterval(() => {}, 1 << 30);\n")
env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), VANTREL_HOME=tree)

def stop_servers_in(folder):
    """The shell's server outlives it by design; the benchmark's must not outlive the run."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/cwd") == folder:
                    os.kill(int(entry), 9)
            except OSError:
                pass


commands = {
    "vantrel": [shell],
    "MiniBrowser": [minibrowser, "--full-screen", "file://" + page],
}
times = {name: [] for name in commands}
for _ in range(rounds):
    for name, command in commands.items():
        result = subprocess.run([watch, "30", *command], capture_output=True, text=True, env=env)
        if result.returncode == 0:
            times[name].append(float(result.stdout))
        stop_servers_in(tree)

medians = {name: statistics.median(values) for name, values in times.items() if values}
for name, values in times.items():
    print(f"{name:12s} runs {len(values):3d}  median {medians.get(name, float('nan')):8.1f} ms")
if len(medians) == 2:
    print(f"ratio vantrel / MiniBrowser: {medians['vantrel'] / medians['MiniBrowser']:.2f} (goal: at most 1.0)")
