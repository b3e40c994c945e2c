"""Runs the shell and MiniBrowser alternately and compares their medians (see bench/startup/run)."""

import os
import statistics
import subprocess
import sys
import tempfile

# The GUI tests' harness: private source trees, stopping the servers started in them.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "gui"))
import harness  # noqa: E402

build, rounds = sys.argv[1], int(sys.argv[2])
watch = os.path.join(build, "bench", "paint_watch")
shell = os.path.join(build, "bin", "vantrel")
minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

work = tempfile.mkdtemp(prefix="vantrel-bench-")
page = os.path.join(work, "index.html")
subprocess.run([os.path.join(build, "bench", "dump_loading_page"), page], check=True)

# A private home and source tree whose server never starts: both programs show the page alone.
tree = harness.make_source_tree(work, "setInterval(() => {}, 1 << 30);\n")
env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), VANTREL_HOME=tree)

commands = {
    "vantrel": [shell],
    "MiniBrowser": [minibrowser, "--full-screen", "file://" + page],
}
times = {name: [] for name in commands}
for _ in range(rounds):
    for name, command in commands.items():
        result = subprocess.run([watch, "30", *command], capture_output=True, text=True, env=env)
        if result.returncode == 0:
            times[name].append(float(result.stdout.split()[0]))
        harness.stop_servers_of(tree)

medians = {name: statistics.median(values) for name, values in times.items() if values}
print("load average %.2f %.2f %.2f at the end" % os.getloadavg())
for name, values in times.items():
    print(f"{name:12s} runs {len(values):3d}  median {medians.get(name, float('nan')):8.1f} ms")
if len(medians) == 2:
    print(f"ratio vantrel / MiniBrowser: {medians['vantrel'] / medians['MiniBrowser']:.2f} (goal: at most 1.0)")
