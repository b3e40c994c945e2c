"""The whole shell as a desktop user and a panel see it: closing the main window only hides it,
the tray (a StatusNotifierItem driven over D-Bus by a stand-in watcher, as a panel drives it)
brings it back, makes it solid, restarts the server and quits, stopping the demo server only
when asked to. Without a panel that shows tray icons, closing quits, and the desktop entry's
actions quit the running shell."""

import configparser
import os
import re
import shlex
import signal
import time
import unittest
import urllib.request

import harness

ITEM_TEXTS = ["Open Vantrel", "Make the window solid", "Restart Vantrel server", "Quit Vantrel window",
              "Quit Vantrel and stop agents"]


def server_answers():
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{harness.SERVER_PORT}/api/boot", timeout=2) as reply:
            return reply.status == 200
    except OSError:
        return False


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def xdotool(*arguments):
    harness.run(["xdotool", *map(str, arguments)], check=True)


def desktop_entry_action(action):
    """The command line of one of the desktop entry's actions, as a dock or a dash runs it."""
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(os.path.join(os.environ["VANTREL_SOURCE_DIR"], "resources", "vantrel.desktop"))
    assert action in entry["Desktop Entry"]["Actions"].split(";"), action
    return shlex.split(entry[f"Desktop Action {action}"]["Exec"])


class ShellWithTray(unittest.TestCase):
    def setUp(self):
        self.home = harness.Home()
        self.tree = harness.make_source_tree(self.home.path)
        self.data = os.path.join(self.tree, ".local")
        self.records = os.path.join(self.home.path, "requests.jsonl")
        self.shell = None
        self.watcher = None

    def tearDown(self):
        if self.shell:
            self.shell.stop()
            self.shell.output.close()
        if self.watcher:
            self.watcher.stop()
        pid = self.server_pid()
        if pid and process_alive(pid):
            os.kill(pid, signal.SIGKILL)
            harness.wait_for(lambda: not process_alive(pid), timeout=10, message="the server to end")
        self.home.remove()

    # ---- helpers ----

    def server_pid(self):
        try:
            with open(os.path.join(self.data, "runtime.lock")) as lock:
                return int(lock.read().strip())
        except (OSError, ValueError):
            return None

    def paths(self):
        return [record["path"] for record in harness.read_records(self.records)]

    def page_loads(self):
        return [path for path in self.paths() if path == "/" or path.startswith("/?")]

    def start(self, with_watcher=True):
        # Another server on the port would take this test's place: say so at once.
        harness.wait_for(lambda: not server_answers(), timeout=10, message="port 4317 to be free")
        if with_watcher:
            self.watcher = harness.StatusNotifierWatcher()
        self.shell = harness.Shell(self.home.environment(VANTREL_HOME=self.tree, DEMO_RECORD_FILE=self.records))
        window = harness.wait_for_window()
        # Up once the server's start page has loaded in the main window with its script.
        harness.wait_for(lambda: "/demo.js" in self.paths(), timeout=60, message="the demo start page")
        harness.wait_for(self.server_pid, message="runtime.lock")
        return window

    def tray(self):
        harness.wait_for(lambda: self.watcher.registered, message="the tray item to register")
        service, _ = self.watcher.registered[0]
        return harness.TrayClient(service)

    def wait_hidden(self, window):
        harness.wait_for(lambda: not harness.is_viewable(window), timeout=10, message="the window to hide")

    def wait_shown(self, window):
        harness.wait_for(lambda: harness.is_viewable(window), timeout=10, message="the window to show")

    def wait_exit(self):
        harness.wait_for(self.shell.exited, timeout=60, message="the shell to exit")
        return self.shell.wait()

    # ---- tests ----

    def test_close_hides_and_the_tray_brings_the_same_page_back(self):
        window = self.start()
        tray = self.tray()
        loads = self.page_loads()

        # Alt+F4: the window manager asks the window to close.
        xdotool("windowactivate", "--sync", window)
        xdotool("key", "--clearmodifiers", "alt+F4")
        self.wait_hidden(window)
        self.assertFalse(self.shell.exited())
        self.assertIn(tray.service, harness.bus_names(harness.ITEM_INTERFACE))

        tray.activate()  # a left click on the icon
        self.wait_shown(window)
        harness.wait_for(lambda: harness.run(["xdotool", "getactivewindow"]).stdout.strip() == str(window),
                         message="the window to have the focus")

        # The page's own title bar: its close button sits at the top right corner.
        x, y, width, _ = harness.geometry(window)
        xdotool("mousemove", "--sync", x + width - 26, y + 20, "click", "1")
        self.wait_hidden(window)
        self.assertFalse(self.shell.exited())

        tray.click("Open Vantrel")
        self.wait_shown(window)
        # The same window with the same page: nothing was closed or loaded again.
        self.assertEqual(harness.find_windows(harness.MAIN_TITLE), [window])
        self.assertEqual(self.page_loads(), loads)

    def test_tray_item_and_menu_as_a_panel_sees_them(self):
        window = self.start()
        tray = self.tray()
        self.assertRegex(tray.service, rf"^org\.kde\.StatusNotifierItem-{self.shell.process.pid}-\d+$")
        self.assertEqual(self.watcher.registered[0][1], tray.owner)
        self.assertEqual(tray.property("Id"), "vantrel")
        self.assertEqual(tray.property("Title"), "Vantrel")
        self.assertEqual(tray.property("Status"), "Active")
        self.assertEqual(tray.property("ItemIsMenu"), False)
        self.assertEqual(tray.property("ToolTip")[2], "Vantrel")
        pixmaps = {(width, height): bytes(data) for width, height, data in tray.property("IconPixmap")}
        self.assertIn((32, 32), pixmaps)
        icon = pixmaps[(32, 32)]
        corner, between_blocks = icon[0:4], icon[(16 * 32 + 16) * 4:(16 * 32 + 16) * 4 + 4]
        self.assertEqual(corner[0], 0)  # ARGB: transparent outside the rounded square
        alpha, red, green, blue = between_blocks
        self.assertEqual(alpha, 255)
        self.assertGreater(blue, red + 60)  # the mark's blue
        self.assertEqual([label for _, label in tray.menu_items()], ITEM_TEXTS)

        # "Make the window solid" on a hidden window: opaque, its page told, shown and focused.
        xdotool("windowactivate", "--sync", window)
        xdotool("key", "--clearmodifiers", "alt+F4")
        self.wait_hidden(window)
        tray.click("Make the window solid")
        self.wait_shown(window)
        harness.wait_for(lambda: "/demo/hook?hook=__vantrelSolid&value=100" in self.paths(),
                         message="the page's solid hook")
        self.assertIsNone(harness.xprop(window, "_NET_WM_WINDOW_OPACITY"))

        # "Restart Vantrel server": a new server process in place of the old one.
        old = self.server_pid()
        tray.click("Restart Vantrel server")
        harness.wait_for(lambda: self.server_pid() not in (None, old), timeout=60, message="a new server")
        harness.wait_for(server_answers, timeout=30, message="the new server to answer")
        self.assertFalse(process_alive(old))
        self.assertFalse(self.shell.exited())

    def test_quit_stops_the_server_only_for_a_pending_move(self):
        marker_path = os.path.join(self.data, "move-pending.json")
        for marker, stopped in ((None, False), ("folder", False), ("file", True)):
            with self.subTest(marker=marker):
                try:
                    self.start()
                    pid = self.server_pid()
                    if marker == "folder":
                        os.mkdir(marker_path)
                    elif marker == "file":
                        with open(marker_path, "w") as pending:
                            pending.write('{"to": "elsewhere"}\n')
                    self.tray().click("Quit Vantrel window")
                    self.assertEqual(self.wait_exit(), 0)
                    if stopped:
                        harness.wait_for(lambda: not process_alive(pid), timeout=10, message="the server to stop")
                        self.assertFalse(server_answers())
                    else:
                        self.assertTrue(server_answers())
                        self.assertTrue(process_alive(pid))
                finally:
                    self.end_round(marker_path)

    def end_round(self, marker_path):
        """Leaves nothing behind for the next round: no shell, watcher, server or marker."""
        if self.shell:
            self.shell.stop()
            self.shell.output.close()
            self.shell = None
        if self.watcher:
            self.watcher.stop()
            self.watcher = None
        pid = self.server_pid()
        if pid and process_alive(pid):
            os.kill(pid, signal.SIGKILL)
            harness.wait_for(lambda: not process_alive(pid), timeout=10, message="the server to end")
        harness.wait_for(lambda: not server_answers(), message="the port to be free")
        if os.path.isdir(marker_path):
            os.rmdir(marker_path)
        elif os.path.exists(marker_path):
            os.remove(marker_path)
        if os.path.exists(self.records):
            os.remove(self.records)

    def test_quit_all_stops_the_server(self):
        self.start()
        pid = self.server_pid()
        self.tray().click("Quit Vantrel and stop agents")
        self.assertEqual(self.wait_exit(), 0)
        self.assertFalse(process_alive(pid))
        self.assertFalse(server_answers())

    def test_without_a_tray_host_close_quits_and_the_next_launch_shows_the_window(self):
        # No watcher at all (sway without a bar), or one that no panel reads from (stock GNOME with
        # its own watcher but nothing that shows the icons).
        marker_path = os.path.join(self.data, "move-pending.json")
        for watcher in (None, "without host"):
            with self.subTest(watcher=watcher):
                try:
                    if watcher:
                        self.watcher = harness.StatusNotifierWatcher(host=False)
                    window = self.start(with_watcher=False)
                    if watcher:
                        harness.wait_for(lambda: self.watcher.registered and self.watcher.host_answers,
                                         message="the shell to ask the watcher about hosts")
                    pid = self.server_pid()
                    xdotool("windowactivate", "--sync", window)
                    xdotool("key", "--clearmodifiers", "alt+F4")
                    self.assertEqual(self.wait_exit(), 0)
                    self.assertTrue(server_answers())
                    self.assertTrue(process_alive(pid))

                    # The next launch finds the server answering and shows its window.
                    self.shell.output.close()
                    self.shell = harness.Shell(self.home.environment(VANTREL_HOME=self.tree,
                                                                     DEMO_RECORD_FILE=self.records))
                    window = harness.wait_for_window()
                    self.wait_shown(window)
                    self.assertEqual(self.server_pid(), pid)
                    self.assertFalse(self.shell.exited())
                finally:
                    self.end_round(marker_path)

    def test_desktop_entry_actions_quit_the_running_shell(self):
        marker_path = os.path.join(self.data, "move-pending.json")
        for action, stopped in (("quit", False), ("quit-all", True)):
            with self.subTest(action=action):
                try:
                    self.start(with_watcher=False)
                    pid = self.server_pid()
                    harness.run(desktop_entry_action(action), check=True)
                    self.assertEqual(self.wait_exit(), 0)
                    if stopped:
                        self.assertFalse(process_alive(pid))
                        self.assertFalse(server_answers())
                    else:
                        self.assertTrue(server_answers())
                        self.assertTrue(process_alive(pid))
                finally:
                    self.end_round(marker_path)

    def test_item_registers_when_a_watcher_appears_later(self):
        self.start(with_watcher=False)
        names = harness.wait_for(lambda: harness.bus_names(harness.ITEM_INTERFACE + "-"), message="the item")
        self.watcher = harness.StatusNotifierWatcher()
        harness.wait_for(lambda: self.watcher.registered, message="the item to register with the new watcher")
        self.assertEqual([service for service, _ in self.watcher.registered], names)



class StandInSession(unittest.TestCase):
    """A shell whose own server never listens: the test stands in for the server where it needs
    one, and for the panel's watcher. The shell must log no faults."""

    def setUp(self):
        self.home = harness.Home()
        self.tree = harness.make_source_tree(self.home.path, "setInterval(() => {}, 1 << 30);\n")
        self.shell = None
        self.server = None
        self.watcher = None
        self.faults = []

    def end_session(self):
        """Stops the shell, the stand-ins and whatever the shell launched."""
        if self.shell:
            self.faults += self.shell.faults()
            self.shell.stop()
            self.shell = None
        if self.server:
            self.server.close()
            self.server = None
        if self.watcher:
            self.watcher.stop()
            self.watcher = None
        harness.stop_servers_of(self.tree)

    def tearDown(self):
        self.end_session()
        self.home.remove()
        self.assertEqual(self.faults, [])


class TrayHostsComeAndGo(StandInSession):
    """The shell follows the watcher as panels come and go: a close hides the window while a panel
    shows the icon, and a window hidden when the last panel goes is put back, minimized."""

    def close(self, window):
        """Alt+F4: the window manager asks the window to close."""
        xdotool("windowactivate", "--sync", window)
        xdotool("key", "--clearmodifiers", "alt+F4")

    def wait_state(self, window, state, message):
        harness.wait_for(lambda: harness.wm_state(window) == state, timeout=10, message=message)

    def host_comes(self):
        """A panel starts showing tray icons; returns once the watcher has told the shell so."""
        if self.watcher:
            answers = len(self.watcher.host_answers)
            self.watcher.set_host(True)
        else:
            answers = 0
            self.watcher = harness.StatusNotifierWatcher(host=True)
        harness.wait_for(lambda: True in self.watcher.host_answers[answers:] and self.watcher.registered,
                         message="the shell to ask the watcher about hosts")
        time.sleep(0.3)  # the answer on its way into the shell's main loop

    def test_close_hides_once_a_host_shows_the_tray_and_the_window_returns_when_it_goes(self):
        for watcher_at_start in (False, True):
            with self.subTest(watcher_at_start=watcher_at_start):
                try:
                    if watcher_at_start:
                        self.watcher = harness.StatusNotifierWatcher(host=False)
                    self.shell = harness.Shell(self.home.environment(VANTREL_HOME=self.tree))
                    window = harness.wait_for_window()
                    if watcher_at_start:
                        harness.wait_for(lambda: self.watcher.registered and self.watcher.host_answers,
                                         message="the shell to ask the watcher about hosts")

                    self.host_comes()
                    self.close(window)
                    self.wait_state(window, "Withdrawn", "the window to hide")

                    # The last panel goes while the window is hidden: it is put back, minimized.
                    if watcher_at_start:
                        self.watcher.set_host(False)
                    else:
                        self.watcher.stop()
                        self.watcher = None
                    self.wait_state(window, "Iconic", "the hidden window back, minimized")
                    self.assertEqual(harness.find_all_windows(harness.MAIN_TITLE), [window])
                    self.assertFalse(self.shell.exited())
                finally:
                    self.end_session()


# A server page that hides its window once, as its title bar's close button does.
PAGE_THAT_CLOSES = (b"<!doctype html><title>server</title><script>"
                    b"if (!sessionStorage.closed) { sessionStorage.closed = 1;"
                    b" window.open('https://vantrel-shell.invalid/close', '_blank'); }"
                    b"</script>")


class TrayOnEitherDisplay(StandInSession):
    """The tray under X11 and under Wayland, where no keyboard or pointer can close the window:
    its page hides it, a host's token and click bring it back, and the menu quits."""

    def setUp(self):
        super().setUp()
        self.watcher = harness.StatusNotifierWatcher()

    def test_a_click_with_a_token_shows_the_hidden_window_and_quit_ends_the_shell(self):
        self.shell = harness.Shell(self.home.environment(VANTREL_HOME=self.tree))
        window = harness.wait_for_window()
        self.server = harness.RecordingServer(body=PAGE_THAT_CLOSES)
        harness.wait_for(lambda: not harness.is_viewable(window), timeout=30, message="the page to hide its window")
        harness.wait_for(lambda: self.watcher.registered, message="the tray item to register")
        tray = harness.TrayClient(self.watcher.registered[0][0])

        tray.provide_activation_token("token-from-the-panel")
        tray.activate()
        harness.wait_for(lambda: harness.is_viewable(window), message="the window shown again")
        self.assertEqual(harness.find_all_windows(harness.MAIN_TITLE), [window])

        tray.click("Quit Vantrel window")
        harness.wait_for(self.shell.exited, timeout=60, message="the shell to exit")
        self.assertEqual(self.shell.wait(), 0)


# A server page that tries once to leave for another site, as a plain link would take it.
PAGE_THAT_LEAVES = (b"<!doctype html><title>server</title><script>"
                    b"if (!sessionStorage.left) { sessionStorage.left = 1;"
                    b" location.href = 'https://elsewhere.invalid/page'; }"
                    b"</script>")


class MainWindowStaysOnItsPages(StandInSession):
    """The frameless main window has no way back of its own: a server page that leads it to
    another site hands that address to the user's browser (here a stand-in) instead."""

    def setUp(self):
        super().setUp()
        self.browser = harness.DefaultProgramRecorder(self.home)

    def test_another_site_opens_in_the_browser(self):
        self.shell = harness.Shell(self.home.environment(VANTREL_HOME=self.tree))
        harness.wait_for_window()
        self.server = harness.RecordingServer(body=PAGE_THAT_LEAVES)
        harness.wait_for(self.browser.addresses, timeout=30, message="the address handed to the browser")
        time.sleep(1)
        self.assertEqual(self.browser.addresses(), ["https://elsewhere.invalid/page"])
        self.assertFalse(self.shell.exited())


if __name__ == "__main__":
    unittest.main()
