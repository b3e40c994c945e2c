"""The windowed start as the desktop sees it: the main window, its loading page, and the fatal
paths of a missing or broken window module. Runs under X11 and under Wayland."""

import os
import shutil
import tempfile
import unittest

import harness


class WindowedStart(unittest.TestCase):
    def setUp(self):
        self.home = harness.Home()
        # A server that never answers keeps the window on the loading page.
        self.tree = harness.make_source_tree(self.home.path, "setInterval(() => {}, 1 << 30);\n")
        self.shell = None

    def tearDown(self):
        if self.shell:
            faults = self.shell.faults()
            self.shell.stop()
            self.assertEqual(faults, [])
        harness.stop_servers_of(self.tree)
        self.home.remove()

    def start(self):
        self.shell = harness.Shell(self.home.environment(VANTREL_HOME=self.tree))
        return harness.wait_for_window()

    def test_main_window_maps_maximized_frameless_on_the_loading_page(self):
        window = self.start()
        harness.wait_for(lambda: harness.is_maximized(window), message="a maximized main window")
        if not harness.WAYLAND:  # under Wayland the window is found by its title already
            self.assertTrue(harness.is_frameless(window))
            self.assertEqual(harness.xprop(window, "_NET_WM_NAME"), '"Vantrel Beta"')
        x, y, width, height = harness.geometry(window)
        self.assertEqual((width, height), (1440, 900))
        # The page's own title bar: the close button's cross is drawn near the top right corner,
        # light on the dark page.
        shot = os.path.join(self.home.path, "window.png")

        def cross_drawn():
            harness.screenshot(shot)
            return harness.brightest(shot, 1440 - 6 - 24, 16, 8, 8) > 120

        harness.wait_for(cross_drawn, message="the title bar's close button")
        self.assertLess(harness.brightest(shot, 700, 200, 8, 8), 40)  # the page's dark background
        # The page's own dark title bar at the top: no title bar of the toolkit's (a light one).
        self.assertLess(harness.brightest(shot, 700, 8, 8, 8), 60)

    def test_options_of_the_toolkit_are_arguments_like_any_other(self):
        # GLib would take this one for itself and run the shell as a D-Bus service, with no window.
        self.shell = harness.Shell(self.home.environment(VANTREL_HOME=self.tree), ["--gapplication-service"])
        harness.wait_for_window()
        self.assertFalse(self.shell.exited())

    def test_any_answer_from_the_server_sends_the_window_to_its_start_page(self):
        server = harness.RecordingServer(status=500)
        try:
            self.start()
            harness.wait_for(lambda: "/" in server.paths(), timeout=30, message="a request for /")
            self.assertIn("/api/boot", server.paths())
        finally:
            server.close()


class NoDisplay(unittest.TestCase):
    """A display that cannot be opened is a fatal error of the windowed start, not the toolkit's."""

    def test_fatal_error_with_code_101(self):
        home = harness.Home()
        try:
            env = home.environment(DISPLAY=":97", WAYLAND_DISPLAY=None, GDK_BACKEND="x11")
            result = harness.run([harness.VANTREL], timeout=30, env=env)
        finally:
            home.remove()
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertIn("error while running Vantrel: cannot open display: :97", result.stderr)


class WindowModule(unittest.TestCase):
    """Without its window module the windowed start ends as a fatal error naming the module."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vantrel-module-")
        self.program = os.path.join(self.folder, "vantrel")
        shutil.copy(harness.VANTREL, self.program)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_shell(self):
        return harness.run([self.program], timeout=30, env=harness.Home().environment())

    def test_missing_module(self):
        result = self.run_shell()
        self.assertEqual(result.returncode, 101)
        self.assertIn("libvantrel-gtk.so", result.stderr)
        self.assertIn("missing", result.stderr)

    def test_broken_module(self):
        with open(os.path.join(self.folder, "libvantrel-gtk.so"), "w") as module:
            module.write("not a shared object\n")
        result = self.run_shell()
        self.assertEqual(result.returncode, 101)
        self.assertIn("libvantrel-gtk.so", result.stderr)

    def test_module_found_in_lib_folder(self):
        lib = os.path.join(self.folder, "lib", "vantrel")
        os.makedirs(lib)
        os.makedirs(os.path.join(self.folder, "bin"))
        shutil.move(self.program, os.path.join(self.folder, "bin", "vantrel"))
        with open(os.path.join(lib, "libvantrel-gtk.so"), "w") as module:
            module.write("broken on purpose: found, then refused\n")
        result = harness.run([os.path.join(self.folder, "bin", "vantrel")], timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertIn("could not be loaded", result.stderr)

    def test_executable_links_no_window_toolkit(self):
        libraries = harness.run(["ldd", harness.VANTREL]).stdout
        for forbidden in ("libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup"):
            self.assertNotIn(forbidden, libraries)


if __name__ == "__main__":
    unittest.main()
