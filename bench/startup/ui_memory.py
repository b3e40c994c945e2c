"""Resident memory of the UI process once the loading page shows: the shell's own process (a
server that never answers keeps it on the loading page) against MiniBrowser's, which shows the same
page from a file. Read one second after each has painted the page. Goal: a ratio of at most 1.0.
   usage: ui_memory.py <build> [rounds]"""

import sys

import launches

GOAL = 1.0
SETTLE_MS = 1000

bench, rounds = launches.start(sys.argv)
shell, minibrowser = launches.alternate(bench, rounds, [
    lambda: (launch := bench.shell(launches.SILENT_SERVER, tail_ms=SETTLE_MS)) and launch.resident_kib,
    lambda: (launch := bench.minibrowser(tail_ms=SETTLE_MS)) and launch.resident_kib,
])

for name, sizes in (("vantrel", shell), ("MiniBrowser", minibrowser)):
    print(f"{name:12s} UI process resident: median {launches.median(sizes) / 1024:6.1f} MiB ({len(sizes)} launches)")
ratio = launches.median(shell) / launches.median(minibrowser)
print(f"ratio vantrel / MiniBrowser: {ratio:.3f} (goal: at most {GOAL}) {'met' if ratio <= GOAL else 'NOT MET'}")
print(launches.load_note() + " at the end")
