"""The web profile is the user's: cookies and local storage set by the server's pages are there
again in the next run of the shell and survive the engine's network process; a data home that
cannot be used still gives a working shell, with a profile that lasts only as long as it runs."""

import os
import stat
import threading
import unittest
from http.server import BaseHTTPRequestHandler

import harness
from deep_links_desktop_test import ShellSession

PAGE = b"""<!doctype html><title>Profile</title><script>
const before = localStorage.getItem("kept");
localStorage.setItem("kept", "yes");
fetch("/report?stored=" + encodeURIComponent(String(before)));
setInterval(() => fetch("/ping"), 250);
</script>"""


class ProfileServer:
    """Stands in for the server on 4317: its start page sets a cookie for a day when the request
    carries none and stores a value in localStorage; it records every request with its cookies."""

    def __init__(self):
        self.requests = []  # (path, Cookie header or "")
        self.lock = threading.Lock()
        recorder = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                cookie = self.headers.get("Cookie", "")
                with recorder.lock:
                    recorder.requests.append((self.path, cookie))
                body = PAGE if self.path == "/" or self.path.startswith("/?") else b"{}"
                self.send_response(200)
                self.send_header("Content-Type", "text/html" if body is PAGE else "application/json")
                if body is PAGE and "visit=" not in cookie:
                    self.send_header("Set-Cookie", "visit=1; Max-Age=86400; Path=/")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = harness.serve_http(Handler)

    def seen(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class WebProfile(ShellSession):
    def setUp(self):
        super().setUp()
        self.server = ProfileServer()
        self.watcher = None

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            if self.watcher:
                self.watcher.stop()

    def start(self, **environment):
        self.start_shell(env=self.home.environment(VANTREL_HOME=self.tree, **environment))

    def wait_for_report(self, after):
        def report():
            reports = [path for path, _ in self.server.seen()[after:] if path.startswith("/report")]
            return reports[0] if reports else None

        return harness.wait_for(report, timeout=60, message="the page's report")

    def pings_since(self, after):
        return [cookie for path, cookie in self.server.seen()[after:] if path == "/ping"]

    def quit_from_tray(self):
        harness.wait_for(lambda: self.watcher.registered, message="the tray item to register")
        harness.TrayClient(self.watcher.registered[0][0]).click("Quit Vantrel window")
        harness.wait_for(self.shell.exited, timeout=30, message="the shell to exit")
        self.assertEqual(self.shell.wait(), 0)
        self.shell.stop()
        self.shell = None

    def test_cookies_and_local_storage_outlive_the_shell_and_its_network_process(self):
        self.watcher = harness.StatusNotifierWatcher()
        self.start()
        self.assertEqual(self.wait_for_report(0), "/report?stored=null")
        # Some time on the page, as a user would spend, then quit from the tray.
        harness.wait_for(lambda: len(self.pings_since(0)) >= 4, message="the page to ping")
        self.quit_from_tray()
        data = os.path.join(self.home.path, ".local", "share", "com.vantrel.desktop")
        cache = os.path.join(self.home.path, ".cache", "com.vantrel.desktop")
        for folder in (data, cache):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)

        second_run = len(self.server.seen())
        self.start()
        self.assertEqual(self.wait_for_report(second_run), "/report?stored=yes")
        start_pages = [cookie for path, cookie in self.server.seen()[second_run:] if path.startswith("/?") or path == "/"]
        self.assertIn("visit=1", start_pages[0])

        # The network process dies: the next requests, through a new one, still carry the cookie.
        network = harness.wait_for(lambda: harness.engine_processes(self.shell.process.pid, "WebKitNetworkP"),
                                   message="the engine's network process")
        harness.kill_all(network)
        after_kill = len(self.server.seen())
        harness.wait_for(lambda: len(self.pings_since(after_kill)) >= 2, timeout=30,
                         message="the page to ping again after the network process died")
        self.assertTrue(all("visit=1" in cookie for cookie in self.pings_since(after_kill)),
                        self.pings_since(after_kill))

    def test_a_data_home_that_cannot_be_used_still_starts_the_shell(self):
        blocked = os.path.join(self.home.path, "not-a-folder")
        with open(blocked, "w") as file:
            file.write("in the way\n")
        self.start(XDG_DATA_HOME=blocked)
        self.assertEqual(self.wait_for_report(0), "/report?stored=null")
        self.assertIn("cannot be used", self.shell.text())
        self.assertFalse(self.shell.exited())


if __name__ == "__main__":
    unittest.main()
