"""The Windows installer under Wine (64-bit), in a prefix of its own: silent install, what it wrote
read back (files, registry, shortcut), a vantrel:// link starting the installed program with the
link, then silent uninstall, which leaves nothing of ours and the user's data folder as it was.

    windows_installer_test.py [unittest arguments]      VANTREL_INSTALLER names the installer, as
        scripts/package-windows made it (with installer-files/ beside it: what it holds)

The test enters a private network namespace of its own (the installed program may start servers)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

NAMESPACE_MARK = "VANTREL_PACKAGE_TEST_NAMESPACE"
if os.environ.get(NAMESPACE_MARK) != "1":
    os.environ[NAMESPACE_MARK] = "1"
    os.execvp("unshare", ["unshare", "--net", "--", sys.executable, *sys.argv])

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_test_support as support  # noqa: E402

SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WINE_RUN = os.path.join(SOURCE_DIR, "scripts", "wine-run")
WINESERVER = "/usr/lib/wine/wineserver"
INSTALLER = os.environ.get("VANTREL_INSTALLER", "")
INSTALLER_FILES = os.path.join(os.path.dirname(INSTALLER), "installer-files")
VERSION = re.search(r"Setup-([0-9.]+)\.exe$", INSTALLER).group(1) if INSTALLER.endswith(".exe") else ""

SCHEME_KEY = r"HKCU\Software\Classes\vantrel"
MACHINE_SCHEME_KEY = r"HKLM\Software\Classes\vantrel"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel"
OPTIONAL_FILES = ("vantrel-window.dll", "WebView2Loader.dll")
LINK = "vantrel://open/task/abc-123"


class Wine:
    """wine64 in a private prefix (scripts/wine-run), and what the tests ask of it."""

    def __init__(self):
        self.prefix = tempfile.mkdtemp(prefix="vantrel-installer-wine-")
        self.env = {**os.environ, "WINEPREFIX": self.prefix}

    def run(self, *arguments, check=True, timeout=300, **kwargs):
        env = {**self.env, **kwargs.pop("env", {})}
        return support.run([WINE_RUN, self.prefix, *arguments], check=check, timeout=timeout, env=env,
                           **kwargs)

    def wait_until_idle(self):
        """Waits until every program of the prefix has ended (an uninstaller goes on in a copy of
        itself after the one started returns)."""
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=300)

    def end_everything(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True, timeout=60)

    def query(self, *arguments):
        """What a command that only reads prints. On a busy machine Wine now and then fails to
        start a program in a fresh prefix ("ShellExecuteEx failed: Internal error"); a read can
        simply be asked again, so it gets three tries."""
        for attempt in range(3):
            result = self.run(*arguments, check=attempt == 2)
            if result.returncode == 0:
                return result.stdout.strip()
            time.sleep(1)

    def variable(self, name):
        return self.query("cmd", "/c", f"echo %{name}%")

    def unix_path(self, windows_path):
        # Without the prefix's dosdevices links, so that paths compare as they are walked.
        return os.path.realpath(self.query("winepath", "-u", windows_path))

    def values(self, key):
        """The values of a registry key as {name: (type, data)}, the default value as "";
        None when the key does not exist."""
        result = self.run("reg", "query", key, check=False)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            match = re.match(r"^    (.+?)    (REG_\w+)    ?(.*)$", line)
            if match:
                name = "" if match.group(1) == "(Default)" else match.group(1)
                values[name] = (match.group(2), match.group(3))
        return values

    def registry_lines(self, text):
        """Lines of the prefix's saved registry that mention text (any case)."""
        found = []
        for hive in ("user.reg", "system.reg", "userdef.reg"):
            path = os.path.join(self.prefix, hive)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as saved:
                    found += [line.strip() for line in saved if text.lower() in line.lower()]
        return found

    def remove(self):
        self.end_everything()
        shutil.rmtree(self.prefix, ignore_errors=True)
        if os.path.exists(self.prefix + ".lock"):  # wine-run's lock of the prefix's first start
            os.remove(self.prefix + ".lock")


wine = None
places = {}


def debug_text(text):
    """text as Wine's traces write a wide string."""
    return 'L"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def started_with(trace, program, command_line):
    """Whether Wine's process trace shows program created with exactly that command line, and a
    thread of the new process at work."""
    with open(trace, errors="replace") as text:
        lines = text.read().splitlines()
    if not any(line.endswith("CreateProcessInternalW app (null) cmdline " + debug_text(command_line))
               for line in lines):
        return False
    created = re.compile(r"NtCreateUserProcess " + re.escape(debug_text("\\??\\" + program)) +
                         r" pid [0-9a-f]+ tid ([0-9a-f]+) ")
    threads = [match.group(1) for match in map(created.search, lines) if match]
    return any(line.startswith(thread + ":") for thread in threads for line in lines)


def expected_program_files():
    return sorted(["vantrel.exe", "uninstall.exe"] +
                  [name for name in OPTIONAL_FILES if os.path.isfile(os.path.join(INSTALLER_FILES, name))])


def setUpModule():
    global wine
    wine = Wine()
    install_dir = wine.variable("LOCALAPPDATA") + r"\Programs\Vantrel"
    places["install_dir_windows"] = install_dir
    places["install_dir"] = wine.unix_path(install_dir)
    app_data = wine.variable("APPDATA")
    places["shortcut"] = wine.unix_path(app_data + r"\Microsoft\Windows\Start Menu\Programs\Vantrel.lnk")
    # The user's data, from an earlier installation: an uninstall must keep it.
    places["data"] = wine.unix_path(app_data + r"\Vantrel")
    os.makedirs(places["data"])
    with open(os.path.join(places["data"], "accounts.json"), "w") as accounts:
        accounts.write('{"kept": true}\n')
    wine.run(INSTALLER, "/S")
    wine.wait_until_idle()


def tearDownModule():
    if wine:
        wine.remove()


class InstalledForTheUser(unittest.TestCase):
    """After a silent install: the files, the scheme, the shortcut, the Apps & features entry."""

    def test_the_program_files_are_in_the_users_programs_folder(self):
        self.assertEqual(sorted(os.listdir(places["install_dir"])), expected_program_files())
        for name in expected_program_files():
            if name == "uninstall.exe":
                continue
            with open(os.path.join(places["install_dir"], name), "rb") as installed, \
                    open(os.path.join(INSTALLER_FILES, name), "rb") as built:
                self.assertEqual(installed.read(), built.read(), name)

    def test_the_scheme_is_registered_for_the_user(self):
        program = places["install_dir_windows"] + r"\vantrel.exe"
        for key, expected in (
                (SCHEME_KEY, {"": ("REG_SZ", "URL:Vantrel"), "URL Protocol": ("REG_SZ", "")}),
                (SCHEME_KEY + r"\DefaultIcon", {"": ("REG_SZ", program + ",0")}),
                (SCHEME_KEY + r"\shell\open\command", {"": ("REG_SZ", f'"{program}" "%1"')})):
            with self.subTest(key=key):
                self.assertEqual(wine.values(key), expected)

    def test_apps_and_features_lists_it_with_its_uninstaller(self):
        install_dir = places["install_dir_windows"]
        values = wine.values(UNINSTALL_KEY)
        self.assertIsNotNone(values)
        for name, data in (("DisplayName", "Vantrel"), ("DisplayVersion", VERSION), ("Publisher", "vantrel"),
                           ("DisplayIcon", install_dir + r"\vantrel.exe,0"), ("InstallLocation", install_dir),
                           ("UninstallString", f'"{install_dir}\\uninstall.exe"'),
                           ("QuietUninstallString", f'"{install_dir}\\uninstall.exe" /S')):
            with self.subTest(value=name):
                self.assertEqual(values.get(name), ("REG_SZ", data))
        self.assertEqual(values.get("NoModify"), ("REG_DWORD", "0x1"))
        self.assertEqual(values.get("EstimatedSize", ("", ""))[0], "REG_DWORD")

    def test_the_start_menu_has_a_shortcut_to_the_program(self):
        with open(places["shortcut"], "rb") as shortcut:
            target = shortcut.read()
        self.assertTrue(b"vantrel.exe" in target or "vantrel.exe".encode("utf-16-le") in target)

    def test_the_installed_program_runs(self):
        program = places["install_dir_windows"] + r"\vantrel.exe"
        secret = b"a key of the server \x00\xff"
        sealed = wine.run(program, "--vantrel-seal", input=secret, text=False)
        self.assertNotIn(secret, sealed.stdout)
        opened = wine.run(program, "--vantrel-unseal", input=sealed.stdout, text=False)
        self.assertEqual(opened.stdout, secret)

    def test_a_vantrel_link_starts_the_installed_program_with_it(self):
        # Wine 8 looks schemes up only in HKLM\Software\Classes: mirror the user's keys there for
        # the launch (what Windows itself reads through HKCR).
        exported = os.path.join(wine.prefix, "scheme.reg")
        wine.run("reg", "export", SCHEME_KEY, wine.run("winepath", "-w", exported).stdout.strip())
        with open(exported, encoding="utf-16") as text:
            keys = text.read().replace("[HKEY_CURRENT_USER\\", "[HKEY_LOCAL_MACHINE\\")
        with open(exported, "w", encoding="utf-16") as text:
            text.write(keys)
        wine.run("reg", "import", wine.run("winepath", "-w", exported).stdout.strip())
        trace = os.path.join(wine.prefix, "start-trace.txt")
        try:
            with open(trace, "w") as output:
                subprocess.run([WINE_RUN, wine.prefix, "start", LINK], stdout=output, stderr=output, timeout=120,
                               env={**wine.env, "WINEDEBUG": "+process"})
            program = places["install_dir_windows"] + r"\vantrel.exe"
            support.wait_for(lambda: started_with(trace, program, f'"{program}" "{LINK}"'), timeout=30,
                             message="the installed program to run with the link")
        finally:
            wine.end_everything()
            wine.run("reg", "delete", MACHINE_SCHEME_KEY, "/f", check=False)


class UninstalledSilently(unittest.TestCase):
    """After the uninstaller's silent run: nothing of ours, the data folder as it was."""

    @classmethod
    def setUpClass(cls):
        uninstaller = places["install_dir_windows"] + r"\uninstall.exe"
        cls.uninstall = wine.run(uninstaller, "/S", check=False)
        wine.wait_until_idle()

    def test_the_uninstaller_succeeds(self):
        self.assertEqual(self.uninstall.returncode, 0, self.uninstall.stdout + self.uninstall.stderr)

    def test_no_file_of_ours_remains(self):
        self.assertFalse(os.path.exists(places["install_dir"]))
        self.assertFalse(os.path.exists(places["shortcut"]))
        left = []
        for folder, folders, files in os.walk(os.path.join(wine.prefix, "drive_c")):
            for name in folders + files:
                path = os.path.join(folder, name)
                if "vantrel" in name.lower() and not path.startswith(places["data"]):
                    left.append(path)
        self.assertEqual(left, [])

    def test_no_registry_key_of_ours_remains(self):
        self.assertIsNone(wine.values(SCHEME_KEY))
        self.assertIsNone(wine.values(UNINSTALL_KEY))
        wine.end_everything()  # the registry is saved to its files when the server ends
        self.assertEqual(wine.registry_lines("vantrel"), [])

    def test_the_users_data_folder_is_left_alone(self):
        self.assertEqual(os.listdir(places["data"]), ["accounts.json"])
        with open(os.path.join(places["data"], "accounts.json")) as accounts:
            self.assertEqual(accounts.read(), '{"kept": true}\n')


def load_tests(loader, tests, pattern):
    # The uninstall follows the checks of the installed state.
    suite = unittest.TestSuite()
    for case in (InstalledForTheUser, UninstalledSilently):
        suite.addTests(loader.loadTestsFromTestCase(case))
    return suite


if __name__ == "__main__":
    for path in (INSTALLER, INSTALLER_FILES):
        if not os.path.exists(path):
            sys.exit(f"VANTREL_INSTALLER: no {path}")
    unittest.main(verbosity=2)
