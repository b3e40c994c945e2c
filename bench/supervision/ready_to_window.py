"""From the moment the demo server starts listening until the main window asks for the server's
start page with the window key, side by side with the 250 ms interval at which the shell polls a
starting server. The server starts 1.5 s after its launch, so that the shell is already waiting.
   usage: ready_to_window.py <vantrel> [rounds]"""

import os
import statistics
import sys

import common

POLL_INTERVAL_MS = 250.0
# The wait wakes when the server writes its files into the data folder: what is left is the probe,
# the navigation and the request.
GOAL = 0.2

shell = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
latencies = []
for _ in range(rounds):
    run = common.Run(shell, DEMO_START_DELAY_MS="1500")
    try:
        requested = common.wait_for(run.window_request_time, 60, "the window's request for the start page")
        listening = common.wait_for(run.listening_time, 5, "the listening time")
        latencies.append(requested - listening)
    finally:
        run.stop()

median = statistics.median(latencies)
print(f"server listening -> window requests its address: median {median:7.1f} ms "
      f"(min {min(latencies):.1f}, max {max(latencies):.1f}, {len(latencies)} runs)")
print(f"polling interval of the start wait:             {POLL_INTERVAL_MS:7.1f} ms")
ratio = median / POLL_INTERVAL_MS
print(f"ratio latency / interval: {ratio:.2f} (goal: at most {GOAL}) {'met' if ratio <= GOAL else 'NOT MET'}")
print("load average %.2f %.2f %.2f at the end" % os.getloadavg())
