"""CPU time of the shell process while its supervisor watches a healthy server, as a fraction of
one core, side by side with the budget of 0.5 %. The window shows the demo server's start page
throughout; its web process, which is the engine's and not the shell's, is listed apart.
   usage: watch_cpu.py <vantrel> [seconds]"""

import sys
import time

import common

BUDGET = 0.005

shell = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
run = common.Run(shell)
try:
    common.wait_for(run.window_request_time, 60, "the window's request for the start page")
    time.sleep(3)  # let the page settle
    pid = run.process.pid
    web = common.children(pid)
    shell_before = common.cpu_seconds(pid)
    web_before = {p: common.cpu_seconds(p) for p in web}
    started = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    shell_used = common.cpu_seconds(pid) - shell_before
    web_used = sum(common.cpu_seconds(p) - before for p, before in web_before.items())
    probes = sum(1 for r in run.records_list() if r.get("path") == "/api/boot")
finally:
    run.stop()

fraction = shell_used / elapsed
print(f"watched for {elapsed:.1f} s ({probes} readiness requests reached the server in the whole run)")
print(f"shell process CPU: {shell_used:.3f} s = {100 * fraction:.3f} % of one core")
print(f"budget:                      {100 * BUDGET:.3f} % of one core")
print(f"ratio CPU / budget: {fraction / BUDGET:.2f}")
print(f"(engine's web processes, not counted: {100 * web_used / elapsed:.3f} % of one core)")
