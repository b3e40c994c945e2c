"""Second launches and links of the vantrel scheme, as the desktop and the server's page see them:
the real shell, a second real process, and a stand-in server whose page reports what it gets.
Runs under X11 and under Wayland."""

import os
import signal
import subprocess
import tempfile
import time
import unittest
from urllib.parse import parse_qs, urlsplit

import harness

# The page reports through requests to its own server: what its hook received, its fragment when
# it loaded and whenever the fragment changes.
REPORTS = b"""
addEventListener('hashchange', () => fetch('/hash?value=' + encodeURIComponent(location.hash)));
fetch('/loaded?value=' + encodeURIComponent(location.hash));
"""
PAGE_WITH_HOOK = (b"<!doctype html><title>server</title><script>"
                  b"window.__vantrelOpenLink = (kind, id) => fetch('/got?value=' + encodeURIComponent(kind + '|' + id));"
                  + REPORTS + b"</script>")
PAGE_WITHOUT_HOOK = b"<!doctype html><title>server</title><script>" + REPORTS + b"</script>"

# A server that the shell launches but that never listens: the shell stays on the loading page
# until the test opens the port itself.
SERVER_THAT_NEVER_LISTENS = """
const fs = require('node:fs');
const path = require('node:path');
fs.writeFileSync(path.join(__dirname, '..', 'server.pid'), String(process.pid));
setTimeout(() => process.exit(0), 120000);
"""


def reports(server, kind):
    """The values of one kind of report ("got", "loaded", "hash"), in order of arrival."""
    values = []
    for path in server.paths():
        parts = urlsplit(path)
        if parts.path == "/" + kind:
            values.append(parse_qs(parts.query, keep_blank_values=True).get("value", [""])[0])
    return values


class ShellSession(unittest.TestCase):
    """One running shell with a private home and source tree; second launches share its session.
    The test stands in for the server on the port; what the shell launches never listens."""

    server_js = SERVER_THAT_NEVER_LISTENS

    def setUp(self):
        self.home = harness.Home()
        self.tree = harness.make_source_tree(self.home.path, self.server_js)
        self.env = self.home.environment(VANTREL_HOME=self.tree)
        self.shell = None
        self.server = None

    def tearDown(self):
        faults = []
        if self.shell:
            faults = self.shell.faults()
            self.shell.stop()
        if self.server:
            self.server.close()
        pid_file = os.path.join(self.tree, "server.pid")
        if os.path.exists(pid_file):
            try:
                with open(pid_file) as pid:
                    os.kill(int(pid.read()), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        self.home.remove()
        self.assertEqual(faults, [])

    def start_shell(self, *arguments, env=None):
        self.shell = harness.Shell(env or self.env, arguments)
        return harness.wait_for_window()

    def launch_again(self, *arguments, program=harness.VANTREL, env=None):
        """A second launch; returns its exit code once it has ended."""
        started = time.monotonic()
        result = harness.run([program, *arguments], env=env or self.env, timeout=30)
        self.assertLess(time.monotonic() - started, 20, "the second launch did not hand over promptly")
        return result.returncode

    def wait_for_report(self, kind, value, timeout=20):
        harness.wait_for(lambda: value in reports(self.server, kind), timeout=timeout,
                         message=f"the page to report {kind} {value!r}")


# A server page that minimizes its window once, as its title bar's button does.
PAGE_THAT_MINIMIZES = (b"<!doctype html><title>server</title><script>"
                       b"if (!sessionStorage.minimized) { sessionStorage.minimized = 1;"
                       b" window.open('https://vantrel-shell.invalid/minimize', '_blank'); }"
                       b"</script>")


class SecondLaunch(ShellSession):
    def minimize(self, window):
        if harness.WAYLAND:
            # No input devices here: the page asks for it.
            self.server = harness.RecordingServer(body=PAGE_THAT_MINIMIZES)
        else:
            subprocess.run(["xdotool", "windowminimize", "--sync", str(window)], check=True, timeout=20)
        harness.wait_for(lambda: not harness.is_viewable(window), timeout=30, message="the minimized window")

    def test_hands_over_exits_0_and_brings_the_one_window_forward(self):
        window = self.start_shell()
        self.minimize(window)

        self.assertEqual(self.launch_again(), 0)
        harness.wait_for(lambda: harness.is_viewable(window), message="the window shown again")
        if not harness.WAYLAND:  # Weston's headless backend has no keyboard to focus
            harness.wait_for(lambda: harness.run(["xdotool", "getactivewindow"]).stdout.strip() == str(window),
                             message="the window focused")
            self.assertNotIn("_NET_WM_STATE_HIDDEN", harness.window_state(window))
        # No second window, and the first shell still runs.
        time.sleep(1)
        self.assertEqual(harness.find_all_windows(harness.MAIN_TITLE), [window])
        self.assertFalse(self.shell.exited())

    def test_the_launch_startup_id_reaches_the_window(self):
        if harness.WAYLAND:
            self.skipTest("Weston offers no activation to hand a token to")
        window = self.start_shell()
        startup_id = "vantrel-test-launch_TIME4242"
        self.assertEqual(self.launch_again(env=dict(self.env, DESKTOP_STARTUP_ID=startup_id)), 0)
        # The running shell answered the launcher's startup notification with the window.
        harness.wait_for(lambda: harness.xprop(window, "_NET_STARTUP_ID") == f'"{startup_id}"',
                         message="the startup id on the window")


class HandOver(unittest.TestCase):
    """What a later launch hands to the running shell, seen by a stand-in for it on the bus."""

    def test_the_activation_token_and_startup_id_go_with_the_arguments(self):
        received = harness.StandInPrimary("com.vantrel.desktop")
        home = harness.Home()
        try:
            env = home.environment(XDG_ACTIVATION_TOKEN="token-from-the-launcher",
                                   DESKTOP_STARTUP_ID="launcher_TIME77")
            result = harness.run([harness.VANTREL, "vantrel://open/task/abc-123"], env=env, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            arguments, platform_data = harness.wait_for(lambda: received.calls and received.calls[0],
                                                        message="the hand-over")
            self.assertEqual(arguments[1:], ["vantrel://open/task/abc-123"])
            self.assertEqual(platform_data.get("activation-token"), "token-from-the-launcher")
            self.assertEqual(platform_data.get("desktop-startup-id"), "launcher_TIME77")
        finally:
            received.stop()
            home.remove()


class LinksToTheServerPage(ShellSession):
    def open_server_page(self, body):
        self.server = harness.RecordingServer(body=body)
        self.start_shell()
        self.wait_for_report("loaded", "")

    def test_the_hook_receives_kind_and_id(self):
        self.open_server_page(PAGE_WITH_HOOK)
        self.assertEqual(self.launch_again("--other", "vantrel://open/task/abc-123"), 0)
        self.wait_for_report("got", "task|abc-123")
        self.assertEqual(reports(self.server, "hash"), [])

    def test_a_page_without_the_hook_gets_the_fragment(self):
        self.open_server_page(PAGE_WITHOUT_HOOK)
        self.assertEqual(self.launch_again("vantrel://open/task/abc-123"), 0)
        self.wait_for_report("hash", "#/task/abc-123")
        self.assertEqual(reports(self.server, "loaded"), [""])  # the fragment changed, no reload

    def test_the_prefix_alone_delivers_nothing(self):
        self.open_server_page(PAGE_WITH_HOOK)
        self.assertEqual(self.launch_again("vantrel://open"), 0)
        self.assertEqual(self.launch_again("vantrel://open/room/r1"), 0)
        self.wait_for_report("got", "room|r1")
        self.assertEqual(reports(self.server, "got"), ["room|r1"])
        self.assertEqual(reports(self.server, "hash"), [])


class LinksWhileTheServerIsDown(ShellSession):
    def test_only_the_later_link_reaches_the_first_server_page(self):
        self.start_shell()
        harness.wait_for(lambda: os.path.exists(os.path.join(self.tree, "server.pid")), timeout=30,
                         message="the launched server")
        self.assertEqual(self.launch_again("vantrel://open/task/first"), 0)
        self.assertEqual(self.launch_again("vantrel://open/task/abc-123"), 0)
        self.server = harness.RecordingServer(body=PAGE_WITH_HOOK)
        self.wait_for_report("loaded", "#/task/abc-123", timeout=30)
        self.assertNotIn("#/task/first", reports(self.server, "loaded"))
        self.assertEqual(reports(self.server, "got"), [])

    def test_a_link_on_the_first_command_line_waits_for_the_server(self):
        self.start_shell("vantrel://open/room/general")
        time.sleep(1)
        self.server = harness.RecordingServer(body=PAGE_WITH_HOOK)
        self.wait_for_report("loaded", "#/room/general", timeout=30)


class TheDesktopsUrlOpener(ShellSession):
    """The project installed into a private prefix, its desktop entry the default handler of the
    scheme: the desktop's own openers start the shell or hand the link to the running one."""

    def setUp(self):
        super().setUp()
        self.prefix = os.path.join(self.home.path, "prefix")
        result = harness.run(["cmake", "--install", os.environ["VANTREL_BUILD_DIR"], "--prefix", self.prefix])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        data_home = os.path.join(self.prefix, "share")
        self.entry = os.path.join(data_home, "applications", "vantrel.desktop")
        self.assertTrue(os.path.exists(self.entry))
        self.env = self.home.environment(
            VANTREL_HOME=self.tree,
            XDG_DATA_HOME=data_home,
            PATH=os.path.join(self.prefix, "bin") + os.pathsep + os.environ["PATH"],
            BROWSER=None, XDG_CURRENT_DESKTOP=None, DESKTOP_SESSION=None)
        result = harness.run(["xdg-mime", "default", "vantrel.desktop", "x-scheme-handler/vantrel"], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        query = harness.run(["xdg-mime", "query", "default", "x-scheme-handler/vantrel"], env=self.env)
        self.assertEqual(query.stdout.strip(), "vantrel.desktop")

    def test_links_reach_the_running_shell(self):
        self.server = harness.RecordingServer(body=PAGE_WITH_HOOK)
        window = self.start_shell(env=self.env)
        self.wait_for_report("loaded", "")
        # The desktop ties the window to the entry through its class (X11) or its app id, the
        # entry's name (Wayland).
        if harness.WAYLAND:
            self.assertEqual(harness.desktop_class(window) + ".desktop", os.path.basename(self.entry))
        else:
            with open(self.entry) as entry:
                wm_class = [line.split("=", 1)[1].strip() for line in entry if line.startswith("StartupWMClass=")]
            self.assertEqual(wm_class, [harness.desktop_class(window)])
        for opener, link, received in (
                (["xdg-open"], "vantrel://open/task/abc-123", "task|abc-123"),
                (["gio", "open"], "vantrel://open/inbox", "inbox|")):
            with self.subTest(opener=opener[0]):
                result = harness.run([*opener, link], env=self.env, timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.wait_for_report("got", received)
        self.assertEqual(len(harness.find_all_windows(harness.MAIN_TITLE)), 1)

    def test_a_link_opened_with_no_shell_running_starts_one(self):
        self.server = harness.RecordingServer(body=PAGE_WITH_HOOK)
        opener = subprocess.Popen(["xdg-open", "vantrel://open/room/general"], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            self.wait_for_report("loaded", "#/room/general", timeout=30)
        finally:
            # The opener may wait for the shell it started; end both (one process group).
            os.killpg(opener.pid, signal.SIGKILL)
            opener.wait(timeout=10)


if __name__ == "__main__":
    unittest.main()
