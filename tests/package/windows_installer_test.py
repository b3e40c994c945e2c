"""The Windows installer under Wine (64-bit), in a prefix of its own: silent install, what it wrote
read back (files, payload, registry, shortcut), a vantrel:// link starting the installed program
with the link; the installed shell starting the installed demo server on the installed Node.js and
showing its page; an install over the running shell, which quits it with its server first and
starts the new one; then a silent uninstall while it runs, which stops it and leaves nothing of
ours but the user's data folder.

    windows_installer_test.py [unittest arguments]      VANTREL_INSTALLER names the installer, as
        scripts/package-windows made it (with installer-files/ beside it: what it holds); it ships
        the stand-in engine as its WebView2Loader.dll (VANTREL_ENGINE_LOADER), as the other
        whole-program tests put it beside the program

The test enters a private network namespace of its own (the installed shell starts its server on
127.0.0.1:4317 there) and a desktop session of its own (tests/gui/run-in-session)."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

NAMESPACE_MARK = "VANTREL_PACKAGE_TEST_NAMESPACE"
SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui", "run-in-session")
if os.environ.get(NAMESPACE_MARK) != "1":
    os.environ[NAMESPACE_MARK] = "1"
    os.execvp("unshare", ["unshare", "--net", "--", SESSION, sys.executable, *sys.argv])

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
# The stand-in engine's journal (the installed shell inherits the variable from the test).
JOURNAL_VARIABLE = "VANTREL_WEBVIEW2_STANDIN_JOURNAL"
SERVER_PAGE = "http://127.0.0.1:4317/"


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
    return sorted(["vantrel.exe", "uninstall.exe", "payload"] +
                  [name for name in OPTIONAL_FILES if os.path.isfile(os.path.join(INSTALLER_FILES, name))])


def files_under(folder):
    """The files under folder, as paths relative to it."""
    return sorted(os.path.relpath(os.path.join(parent, name), folder)
                  for parent, _, names in os.walk(folder) for name in names)


def same_bytes(a, b):
    with open(a, "rb") as first, open(b, "rb") as second:
        return first.read() == second.read()


def wine_processes(program_name):
    """Ids of the running Wine processes whose program file has this name (any case): Wine puts
    the Windows path of the program first in a process's command line."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as text:
                first = text.read().split(b"\0", 1)[0].decode(errors="replace")
        except OSError:
            continue
        if first.replace("/", "\\").rsplit("\\", 1)[-1].lower() == program_name.lower() and \
                not support._is_zombie(int(entry)):
            found.append((int(entry), first))
    return found


def journal_records(event):
    """The stand-in engine's records of this event, in order."""
    records = []
    if os.path.exists(places["journal"]):
        with open(places["journal"], errors="replace") as journal:
            for line in journal:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue  # a line being written
                if record.get("event") == event:
                    records.append(record)
    return records


def server_pages_shown():
    """How often a main window has finished loading the local server's page."""
    return sum(1 for record in journal_records("navigation_completed")
               if str(record.get("view")) == "1" and str(record.get("uri", "")).startswith(SERVER_PAGE))


def setUpModule():
    global wine
    support.run(["ip", "link", "set", "lo", "up"])  # the network namespace's own loopback
    wine = Wine()
    # Node.js runs only on Windows 10 or later; the setting is read by programs started after it
    # is saved.
    wine.run("reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f")
    wine.wait_until_idle()
    places["journal"] = os.path.join(wine.prefix, "engine-journal.jsonl")
    wine.env[JOURNAL_VARIABLE] = wine.query("winepath", "-w", places["journal"])
    install_dir = wine.variable("LOCALAPPDATA") + r"\Programs\Vantrel"
    places["install_dir_windows"] = install_dir
    places["install_dir"] = wine.unix_path(install_dir)
    app_data = wine.variable("APPDATA")
    places["shortcut"] = wine.unix_path(app_data + r"\Microsoft\Windows\Start Menu\Programs\Vantrel.lnk")
    # The user's data, from an earlier installation: an uninstall must keep it.
    places["data"] = wine.unix_path(app_data + r"\Vantrel")
    places["hint_folder"] = wine.unix_path(wine.variable("USERPROFILE") + r"\.vantrel")
    places["web_profile"] = wine.unix_path(wine.variable("LOCALAPPDATA") + r"\com.vantrel.desktop")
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
            if name in ("uninstall.exe", "payload"):
                continue
            self.assertTrue(same_bytes(os.path.join(places["install_dir"], name), os.path.join(INSTALLER_FILES, name)),
                            name)

    def test_the_payload_holds_windows_node_and_the_demo_server_marked_whole(self):
        installed = os.path.join(places["install_dir"], "payload")
        built = os.path.join(INSTALLER_FILES, "payload")
        self.assertEqual(files_under(installed), files_under(built))
        for name in ("node/node.exe", "app/src/server.js", ".vantrel-complete"):
            self.assertIn(name, files_under(installed))
        for name in files_under(built):
            self.assertTrue(same_bytes(os.path.join(installed, name), os.path.join(built, name)), name)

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


class RunsItsServerAndIsReplacedWhileRunning(unittest.TestCase):
    """The installed shell, started as the Start-menu shortcut starts it, runs the installed demo
    server on the installed Node.js and shows its page; an install over it quits it and its
    server first, then starts the new shell, which shows the page again."""

    def test_1_the_installed_shell_shows_the_installed_server(self):
        program = places["install_dir_windows"] + r"\vantrel.exe"
        shown_before = server_pages_shown()
        places["first_shell"] = subprocess.Popen([WINE_RUN, wine.prefix, program], env=wine.env,
                                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        support.wait_for(lambda: server_pages_shown() > shown_before, timeout=180,
                         message="the server's page in the window")
        # Every Node.js that runs is the payload's (the server, and perhaps the browser installer).
        node = places["install_dir_windows"] + r"\payload\node\node.exe"
        servers = wine_processes("node.exe")
        self.assertTrue(servers)
        self.assertEqual({program.lower() for _, program in servers}, {node.lower()})
        places["first_servers"] = {pid for pid, _ in servers}
        places["first_shell_pids"] = [pid for pid, _ in wine_processes("vantrel.exe")]
        self.assertTrue(places["first_shell_pids"])
        self.assertIsNotNone(support.http_get("/api/boot"))
        # The installed layout keeps its data in the user's data folder, never in the payload.
        self.assertTrue(os.path.isfile(os.path.join(places["data"], "server.log")))
        self.assertTrue(os.path.isfile(os.path.join(places["data"], "accounts.json")))

    def test_2_an_install_over_it_quits_it_and_its_server_first_and_starts_the_new_one(self):
        shown_before = server_pages_shown()
        # Not through pipes: the shell that the installer starts at its end would hold them open.
        installed = subprocess.run([WINE_RUN, wine.prefix, INSTALLER, "/S"], env=wine.env, timeout=600,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(installed.returncode, 0)
        # The old shell and its server are gone: what runs now is new.
        self.assertFalse(set(places["first_shell_pids"]) & {pid for pid, _ in wine_processes("vantrel.exe")})
        self.assertFalse(places["first_servers"] & {pid for pid, _ in wine_processes("node.exe")},
                         "the old server still runs")
        places["first_shell"].wait(timeout=60)
        support.wait_for(lambda: server_pages_shown() > shown_before, timeout=180,
                         message="the new shell showing the server's page")
        shells = [pid for pid, _ in wine_processes("vantrel.exe")]
        self.assertTrue(shells)
        self.assertFalse(set(shells) & set(places["first_shell_pids"]))
        self.assertTrue(wine_processes("node.exe"))
        # An upgrade keeps the scheme registration and the user's data.
        self.assertIsNotNone(wine.values(SCHEME_KEY + r"\shell\open\command"))
        with open(os.path.join(places["data"], "accounts.json")) as accounts:
            self.assertEqual(accounts.read(), '{"kept": true}\n')


class UninstalledSilently(unittest.TestCase):
    """After the uninstaller's silent run, started while the shell runs: the shell and its server
    have ended, nothing of ours remains, the data folder is the user's still."""

    @classmethod
    def setUpClass(cls):
        uninstaller = places["install_dir_windows"] + r"\uninstall.exe"
        cls.uninstall = wine.run(uninstaller, "/S", check=False)
        wine.wait_until_idle()

    def test_the_running_shell_and_its_server_have_ended(self):
        self.assertEqual(wine_processes("vantrel.exe"), [])
        self.assertEqual(wine_processes("node.exe"), [])
        self.assertIsNone(support.http_get("/api/boot"))

    def test_the_uninstaller_succeeds(self):
        self.assertEqual(self.uninstall.returncode, 0, self.uninstall.stdout + self.uninstall.stderr)

    def test_no_file_of_ours_remains(self):
        self.assertFalse(os.path.exists(places["install_dir"]))
        self.assertFalse(os.path.exists(places["shortcut"]))
        left = []
        # The user's: the data folder, the hint file in the profile that names it, and the web
        # engine's profile of the pages.
        users = (places["data"], places["hint_folder"], places["web_profile"])
        for folder, folders, files in os.walk(os.path.join(wine.prefix, "drive_c")):
            for name in folders + files:
                path = os.path.join(folder, name)
                if "vantrel" in name.lower() and not path.startswith(users):
                    left.append(path)
        self.assertEqual(left, [])

    def test_no_registry_key_of_ours_remains(self):
        self.assertIsNone(wine.values(SCHEME_KEY))
        self.assertIsNone(wine.values(UNINSTALL_KEY))
        wine.end_everything()  # the registry is saved to its files when the server ends
        self.assertEqual(wine.registry_lines("vantrel"), [])

    def test_the_users_data_folder_is_left_alone(self):
        # What the user had, and what the server wrote there while it ran.
        self.assertIn("server.log", os.listdir(places["data"]))
        with open(os.path.join(places["data"], "accounts.json")) as accounts:
            self.assertEqual(accounts.read(), '{"kept": true}\n')


def load_tests(loader, tests, pattern):
    # The uninstall follows the checks of the installed state.
    suite = unittest.TestSuite()
    for case in (InstalledForTheUser, RunsItsServerAndIsReplacedWhileRunning, UninstalledSilently):
        suite.addTests(loader.loadTestsFromTestCase(case))
    return suite


if __name__ == "__main__":
    for path in (INSTALLER, INSTALLER_FILES):
        if not os.path.exists(path):
            sys.exit(f"VANTREL_INSTALLER: no {path}")
    unittest.main(verbosity=2)
