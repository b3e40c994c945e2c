"""White flashes during launch: screen samples taken every few milliseconds that are mostly white,
for the shell from launch until the server's start page has painted (across the loading page and
the move to the server's page), and for MiniBrowser from launch until it has painted the loading
page from a file; each followed by half a second more. Goal: none for the shell.
   usage: white_flash.py <build> [rounds]"""

import sys

import launches

TAIL_MS = 500

bench, rounds = launches.start(sys.argv)
shell, minibrowser = launches.alternate(bench, rounds, [
    lambda: (launch := bench.shell(options=(*launches.SERVER_PAGE_BAND, "--white"), tail_ms=TAIL_MS))
    and launch.white_samples,
    lambda: (launch := bench.minibrowser(options=("--white",), tail_ms=TAIL_MS)) and launch.white_samples,
])

for name, counts in (("vantrel", shell), ("MiniBrowser", minibrowser)):
    print(f"{name:12s} white samples per launch: median {launches.median(counts):4.1f}, "
          f"max {max(counts, default=-1):3d} ({len(counts)} launches)")
ratio = launches.median(shell) / launches.median(minibrowser) if launches.median(minibrowser) else float("nan")
print(f"ratio vantrel / MiniBrowser: {ratio:.2f} (goal: vantrel shows none) "
      f"{'met' if shell and max(shell) == 0 else 'NOT MET'}")
print(launches.load_note() + " at the end")
