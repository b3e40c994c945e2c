"""The window outlives its engine's processes: the real shell on a stand-in server page, its web
process killed with SIGKILL, and what the server, the page and a later launch then see. Runs
under X11 and under Wayland."""

import os
import threading
import time
import unittest

import harness
from deep_links_desktop_test import ShellSession, reports

# The page reports through requests to its own server: each load with its path, what the
# initialisation script left, how the page-command bridge answered, and the links it receives.
# A link of the kind "work" opens a page window on /doc/<id>.
PAGE = b"""<!doctype html><title>server</title><script>
const report = (kind, value) => fetch('/' + kind + '?value=' + encodeURIComponent(value));
document.title = location.pathname === '/' ? 'server' : 'page window';
report('loaded', location.pathname);
report('shell', String(window.__VANTREL_SHELL));
const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrel;
if (!bridge) report('bridge', 'none');
else bridge.postMessage('startup_error').then(() => report('bridge', 'answered'),
                                               (error) => report('bridge', 'refused: ' + error.message));
window.__vantrelOpenLink = (kind, id) => {
  report('got', kind + '|' + id);
  if (kind === 'work') window.open('/doc/' + id, '_blank');
};
</script>"""

# The status line of the loading page's error state (#ff7b72).
ERROR_TEXT_COLOUR = (255, 123, 114)


def shows_colour(path, colour, tolerance=24):
    """Whether any pixel of the screenshot is within `tolerance` of `colour` in each channel."""
    result = harness.run(["convert", path, "-fuzz", f"{tolerance * 100 // 255}%", "-fill", "black", "+opaque",
                          "rgb" + str(colour), "-format", "%[fx:int(255*maxima)]", "info:"], check=True)
    return int(result.stdout.strip()) > 0


class PageProcessKilled(ShellSession):
    def open_server_page(self, on_request=None):
        self.server = harness.RecordingServer(body=PAGE, on_request=on_request)
        window = self.start_shell()
        self.wait_for_report("loaded", "/")
        return window

    def loads(self, path):
        return reports(self.server, "loaded").count(path)

    def test_the_main_window_comes_back_with_its_script_bridge_and_links(self):
        self.open_server_page()
        harness.wait_for(lambda: reports(self.server, "bridge") == ["refused: command startup_error not found"],
                         message="the bridge's answer on the first load")
        before = harness.engine_processes(self.shell.process.pid)
        self.assertTrue(before, "no web process found")
        harness.kill_all(before)

        # A new page process, a new load that the server sees, the script and the bridge as before.
        harness.wait_for(lambda: self.loads("/") == 2, message="the page loaded again")
        harness.wait_for(lambda: reports(self.server, "bridge").count("refused: command startup_error not found") == 2,
                         message="the bridge answering again")
        self.assertEqual(reports(self.server, "shell"), ["windows", "windows"])
        self.assertTrue(set(harness.engine_processes(self.shell.process.pid)).isdisjoint(before))
        self.assertEqual(len(harness.find_windows(harness.MAIN_TITLE)), 1)

        # A later launch's link reaches the recovered page, once.
        self.assertEqual(self.launch_again("vantrel://open/task/abc-123"), 0)
        self.wait_for_report("got", "task|abc-123")
        time.sleep(1)
        self.assertEqual(reports(self.server, "got"), ["task|abc-123"])
        self.assertEqual(self.loads("/"), 2)

    def test_a_link_handed_over_during_the_recovery_waits_for_the_page(self):
        self.open_server_page()
        harness.kill_all(harness.engine_processes(self.shell.process.pid))
        self.assertEqual(self.launch_again("vantrel://open/room/r1"), 0)
        harness.wait_for(lambda: self.loads("/") == 2, message="the page loaded again")
        self.wait_for_report("got", "room|r1")
        time.sleep(1)
        self.assertEqual(reports(self.server, "got"), ["room|r1"])

    def test_the_network_process_dying_loses_nothing(self):
        self.open_server_page()
        network = harness.engine_processes(self.shell.process.pid, "WebKitNetworkP")
        self.assertTrue(network, "no network process found")
        harness.kill_all(network)
        # The page stays (no new load) and its next requests reach the server through a new one.
        self.assertEqual(self.launch_again("vantrel://open/task/after-network"), 0)
        self.wait_for_report("got", "task|after-network")
        time.sleep(1)
        self.assertEqual(self.loads("/"), 1)

    def test_a_page_window_comes_back_with_its_opener(self):
        # The page opened it (window.open): it runs in its opener's web process, as in a browser,
        # and both come back when that process dies.
        self.open_server_page()
        self.assertEqual(self.launch_again("vantrel://open/work/w1"), 0)
        self.wait_for_report("loaded", "/doc/w1")
        harness.wait_for_window("page window")
        harness.kill_all(harness.engine_processes(self.shell.process.pid))

        harness.wait_for(lambda: self.loads("/doc/w1") == 2, message="the page window loaded again")
        harness.wait_for(lambda: self.loads("/") == 2, message="the main window loaded again")
        harness.wait_for_window("page window")

    def test_a_page_that_dies_at_every_load_ends_on_the_error_state_until_the_server_changes(self):
        dying = threading.Event()
        dying.set()

        def kill_the_page(path):
            if dying.is_set() and path.startswith("/loaded"):
                harness.kill_all(harness.engine_processes(self.shell.process.pid))

        self.server = harness.RecordingServer(body=PAGE, on_request=kill_the_page)
        window = self.start_shell()
        harness.wait_for(lambda: self.loads("/") == 3, timeout=40, message="three loads")
        # No fourth load: the loading page would leave for the server within one poll (2 s).
        time.sleep(6)
        self.assertEqual(self.loads("/"), 3)
        self.assertFalse(self.shell.exited())
        shot = harness.screenshot(os.path.join(self.home.path, "stopped.png"),
                                  "root" if harness.WAYLAND else window)
        self.assertTrue(shows_colour(shot, ERROR_TEXT_COLOUR), "no error text on the screen")

        # The server goes away and comes back: the window opens the server page again.
        dying.clear()
        self.server.close()
        time.sleep(12)
        self.server = harness.RecordingServer(body=PAGE)
        self.wait_for_report("loaded", "/", timeout=40)


if __name__ == "__main__":
    unittest.main()
