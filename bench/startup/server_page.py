"""From launch until the server's start page is painted: the shell starting with the demo server,
beside the floor measured in the same run, the larger of the demo server's own time from `node`
start to answering /api/boot and MiniBrowser's time to paint the loading page from a file. The
shell cannot show the server's page before the server answers, nor paint any page before a web
view can: the ratio says what it adds to the slower of the two.
   usage: server_page.py <build> [rounds]"""

import sys

import launches

GOAL = 1.15

bench, rounds = launches.start(sys.argv)
shell, server, minibrowser = launches.alternate(bench, rounds, [
    lambda: (launch := bench.shell(options=launches.SERVER_PAGE_BAND)) and launch.painted_ms,
    bench.demo_server_alone,
    lambda: (launch := bench.minibrowser()) and launch.painted_ms,
])

floor = max(launches.median(server), launches.median(minibrowser))
print(f"vantrel: launch -> server page painted      median {launches.median(shell):7.1f} ms ({len(shell)} runs)")
print(f"demo server: node start -> /api/boot answers median {launches.median(server):7.1f} ms ({len(server)} runs)")
print(f"MiniBrowser: launch -> loading page painted  median {launches.median(minibrowser):7.1f} ms "
      f"({len(minibrowser)} runs)")
ratio = launches.median(shell) / floor
print(f"ratio vantrel / floor (the larger of the two): {ratio:.2f} (goal: at most {GOAL}) "
      f"{'met' if ratio <= GOAL else 'NOT MET'}")
print(launches.load_note() + " at the end")
