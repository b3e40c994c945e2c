"""The Debian package, checked as Debian's tools see it, then installed with dpkg -i and removed with
dpkg --purge for real inside a disposable root: an overlay over / in a private mount namespace
(and a private network namespace for the server it starts), so the machine is left as it was.

    deb_package_test.py [unittest arguments]      VANTREL_DEB names the package

Run as root; the test enters its own namespaces."""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

NAMESPACE_MARK = "VANTREL_PACKAGE_TEST_NAMESPACE"
if os.environ.get(NAMESPACE_MARK) != "1":
    # Everything below mounts and binds: only inside namespaces of our own.
    os.environ[NAMESPACE_MARK] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--net", "--propagation", "private", "--",
                          sys.executable, *sys.argv])

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_test_support as support  # noqa: E402

DEB = os.environ.get("VANTREL_DEB", "")
SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEMO_SERVER = "/usr/share/vantrel/demo-server"
SCHEME = "x-scheme-handler/vantrel"
DESKTOP_ENTRY = "vantrel.desktop"
MIME_CACHE = "/usr/share/applications/mimeinfo.cache"
ICON_CACHE = "/usr/share/icons/hicolor/icon-theme.cache"
NOBODY = 65534


def package_paths():
    """Every path the package holds as installed ("/usr/bin/vantrel", ...), each with whether it
    is a folder."""
    listing = support.run(["dpkg-deb", "--fsys-tarfile", DEB], text=False)
    names = subprocess.run(["tar", "-t"], input=listing.stdout, capture_output=True, check=True)
    paths = [(name[1:].rstrip("/"), name.endswith("/")) for name in names.stdout.decode().splitlines()]
    return [(path, folder) for path, folder in paths if path]


def control_field(name):
    return support.run(["dpkg-deb", "--field", DEB, name]).stdout.strip()


def dependency_names(field):
    """The package names a Depends-like field names, alternatives included, without versions or
    architecture qualifiers."""
    names = set()
    for group in field.split(","):
        for alternative in group.split("|"):
            name = alternative.strip().split(" ")[0].split("(")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def dependency_closure(names):
    """The packages names lead to through their Depends and Pre-Depends, and what they provide,
    as this machine's package database has them."""
    seen = set()
    todo = list(names)
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        query = support.run(["dpkg-query", "-W", "-f=${Depends}, ${Pre-Depends}, ${Provides}\\n", name],
                            check=False)
        for line in query.stdout.splitlines():
            todo += sorted(dependency_names(line) - seen)
    return seen


def owner_of(library):
    """The package that installed the library file (by its path, or by the path it resolves to,
    with and without the /usr of a merged /usr), or None."""
    real = os.path.realpath(library)
    candidates = []
    for path in (library, real):
        candidates += [path, path[4:] if path.startswith("/usr/") else "/usr" + path]
    for path in candidates:
        found = support.run(["dpkg-query", "-S", path], check=False)
        if found.returncode == 0 and found.stdout.strip():
            return found.stdout.split(":")[0].split(",")[0].strip()
    return None


def elf_files(folder):
    for parent, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as data:
                    if data.read(4) == b"\x7fELF":
                        yield path


class DisposableRoot:
    """/ seen through an overlay whose changes live in a tmpfs: whatever dpkg does there is
    gone with the mount namespace. Commands run in it through chroot."""

    BASE_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": "/root",
                "DEBIAN_FRONTEND": "noninteractive"}

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="vantrel-deb-root-")
        support.run(["mount", "-t", "tmpfs", "tmpfs", self.base])
        self.upper = os.path.join(self.base, "upper")
        work = os.path.join(self.base, "work")
        self.path = os.path.join(self.base, "root")
        for folder in (self.upper, work, self.path):
            os.mkdir(folder)
        support.run(["mount", "-t", "overlay", "overlay", "-o",
                     f"lowerdir=/,upperdir={self.upper},workdir={work}", self.path])
        support.run(["mount", "-t", "proc", "proc", self.inside("/proc")])
        support.run(["mount", "--rbind", "/dev", self.inside("/dev")])
        for folder in ("/tmp", "/run"):
            support.run(["mount", "-t", "tmpfs", "tmpfs", self.inside(folder)])

    def inside(self, path):
        return os.path.join(self.path, path.lstrip("/"))

    def run(self, command, user=None, env=None, **kwargs):
        prefix = ["chroot"] + ([f"--userspec={user}:{user}"] if user is not None else []) + [self.path]
        return support.run(prefix + command, env={**self.BASE_ENV, **(env or {})}, **kwargs)

    def home_for(self, user, name):
        """A fresh home folder in the root's /tmp owned by that user."""
        home = f"/tmp/{name}"
        os.mkdir(self.inside(home), 0o700)
        os.chown(self.inside(home), user, user)
        return home

    def changed_paths(self):
        """Paths that the overlay's upper layer holds: what was written in the root."""
        changed = []
        for folder, folders, files in os.walk(self.upper):
            for name in folders + files:
                changed.append("/" + os.path.relpath(os.path.join(folder, name), self.upper))
        return changed

    def remove(self):
        support.kill_processes_rooted_in(self.path)
        subprocess.run(["umount", "-R", "-l", self.base], capture_output=True)
        os.rmdir(self.base)


class PackageUnderDebianTools(unittest.TestCase):
    """The package as lintian, the AppStream and desktop-entry validators and dpkg read it."""

    @classmethod
    def setUpClass(cls):
        cls.extracted = tempfile.mkdtemp(prefix="vantrel-deb-files-")
        support.run(["dpkg-deb", "-x", DEB, cls.extracted])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.extracted, ignore_errors=True)

    def test_lintian_finds_no_error(self):
        result = support.run(["lintian", "--fail-on", "error", "--display-info", "--pedantic", DEB], check=False)
        tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
        print("\nlintian: " + ("\n  ".join([""] + tags) if tags else "no tags"), file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual([tag for tag in tags if tag.startswith("E:")], [])

    def test_metadata_and_desktop_entry_validate(self):
        metainfo = os.path.join(self.extracted, "usr/share/metainfo/com.vantrel.desktop.metainfo.xml")
        entry = os.path.join(self.extracted, "usr/share/applications", DESKTOP_ENTRY)
        for command in (["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                        ["desktop-file-validate", entry]):
            with self.subTest(tool=command[0]):
                result = support.run(command, check=False)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertNotIn("error", (result.stdout + result.stderr).lower())
        # The desktop entry hands the link to the shell and names the scheme it handles.
        with open(entry) as text:
            lines = text.read().splitlines()
        self.assertIn("Exec=vantrel %u", lines)
        self.assertIn(f"MimeType={SCHEME};", lines)
        # The tray's two ways to quit, for desktops without a tray: actions of the running shell.
        self.assertIn("Actions=quit;quit-all;", lines)
        for action, name in (("quit", "Quit Vantrel window"), ("quit-all", "Quit Vantrel and stop agents")):
            group = lines[lines.index(f"[Desktop Action {action}]"):]
            self.assertEqual(group[1:3], [f"Name={name}", f"Exec=gapplication action com.vantrel.desktop {action}"])

    def test_the_window_modules_web_process_extension_is_beside_it_and_alone(self):
        # WebKitGTK loads every library of the folder into each web process; the module looks for
        # the folder beside itself.
        modules = os.path.join(self.extracted, "usr/lib/vantrel")
        self.assertTrue(os.path.isfile(os.path.join(modules, "libvantrel-gtk.so")))
        self.assertEqual(os.listdir(os.path.join(modules, "web-process")), ["libvantrel-web-process.so"])

    def test_dependencies_come_from_the_binaries(self):
        depends = control_field("Depends")
        for library in ("libc6", "libglib2.0-0", "libgtk-3-0", "libwebkit2gtk-4.1-0"):
            self.assertIn(library + " ", depends + " ")
        # libsodium is linked into the executable, so that the utility operations load no library.
        self.assertNotIn("libsodium", depends)
        self.assertEqual(control_field("Recommends"), "")
        # What the payload links to and what the desktop entry's actions run come from packages it
        # depends on.
        link = os.path.join(self.extracted, "usr/lib/Vantrel/payload/node/node")
        runtime = os.path.normpath(os.path.join("/usr/lib/Vantrel/payload/node", os.readlink(link)))
        for program in (runtime, "/usr/bin/gapplication"):
            with self.subTest(program=program):
                owner = support.run(["dpkg-query", "-S", program]).stdout.split(":")[0]
                self.assertIn(owner, [field.strip().split(" ")[0] for field in depends.split(",")])
        # No maintainer scripts: the caches are the triggers' work.
        control = support.run(["dpkg-deb", "--info", DEB]).stdout
        for script in ("preinst", "postinst", "prerm", "postrm"):
            self.assertNotIn(f" {script} ", control)

    def test_every_library_the_binaries_load_belongs_to_a_package_that_depends_covers(self):
        # The package is tested on a machine that has every library: a missing dependency shows
        # only here, where each library the binaries load is traced to the package that
        # installed it.
        covered = dependency_closure(dependency_names(control_field("Depends") + "," +
                                                      control_field("Pre-Depends")))
        own = {os.path.basename(path) for path in elf_files(self.extracted)}
        binaries = list(elf_files(self.extracted))
        self.assertTrue(binaries, "no ELF file in the package")
        for binary in binaries:
            listing = support.run(["ldd", binary]).stdout
            for line in listing.splitlines():
                name, _, place = line.strip().partition(" => ")
                with self.subTest(binary=os.path.relpath(binary, self.extracted), library=name):
                    self.assertNotIn("not found", place)
                    path = place.split(" (")[0].strip()
                    if not path.startswith("/") or name in own:
                        continue  # the vDSO, or a library of the package itself
                    owner = owner_of(path)
                    self.assertIsNotNone(owner, f"no package installed {path}")
                    self.assertIn(owner, covered, f"{path} comes from {owner}, which Depends does not cover")

    def test_the_demo_server_carries_the_window_action_host(self):
        with open(os.path.join(SOURCE_DIR, "resources/window-action-host")) as source:
            host = source.read()
        with open(os.path.join(self.extracted, DEMO_SERVER.lstrip("/"), "window-action-host")) as copy:
            self.assertEqual(copy.read(), host)


class PackageInDisposableRoot(unittest.TestCase):
    """The package installed with dpkg -i in a disposable root of the class's own; a subclass
    may go on from there in after_install."""

    @classmethod
    def setUpClass(cls):
        cls.root = DisposableRoot()
        try:
            with open(cls.root.inside(MIME_CACHE)) as cache:
                assert "vantrel" not in cache.read(), "the machine already knows a vantrel entry"
            shutil.copy(DEB, cls.root.inside("/tmp"))
            cls.installation = cls.root.run(["dpkg", "-i", "/tmp/" + os.path.basename(DEB)], check=False)
            os.remove(cls.root.inside("/tmp/" + os.path.basename(DEB)))
            cls.after_install()
        except BaseException:
            cls.root.remove()
            raise

    @classmethod
    def after_install(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.root.remove()

    def setUp(self):
        self.assertEqual(self.installation.returncode, 0, self.installation.stdout + self.installation.stderr)


class InstalledPackage(PackageInDisposableRoot):
    """dpkg -i in a disposable root: the shell, the desktop's view of it, and the demo server."""

    def test_dpkg_has_it_installed_and_configured(self):
        status = self.root.run(["dpkg-query", "-W", "-f=${Status} ${Version}", "vantrel"]).stdout
        self.assertEqual(status, "install ok installed " + control_field("Version"))
        self.assertEqual(self.root.run(["dpkg", "--audit"]).stdout, "")
        for path, _ in package_paths():
            self.assertTrue(os.path.lexists(self.root.inside(path)), path)

    def test_seal_round_trips_for_a_user(self):
        home = self.root.home_for(NOBODY, "seal-home")
        env = {"HOME": home}
        secret = b"a key \x00\xff of the server"
        sealed = self.root.run(["vantrel", "--vantrel-seal"], user=NOBODY, env=env, input=secret, text=False)
        self.assertNotIn(secret, sealed.stdout)
        opened = self.root.run(["vantrel", "--vantrel-unseal"], user=NOBODY, env=env, input=sealed.stdout,
                               text=False)
        self.assertEqual(opened.stdout, secret)

    def test_triggers_register_the_scheme_handler_and_the_icon(self):
        output = self.installation.stdout
        self.assertIn("Processing triggers for desktop-file-utils", output)
        self.assertIn("Processing triggers for hicolor-icon-theme", output)
        with open(self.root.inside(MIME_CACHE)) as cache:
            self.assertIn(f"{SCHEME}={DESKTOP_ENTRY};", cache.read().splitlines())
        with open(self.root.inside(ICON_CACHE), "rb") as cache:
            self.assertIn(b"vantrel", cache.read())
        home = self.root.home_for(NOBODY, "desktop-home")
        query = self.root.run(["xdg-mime", "query", "default", SCHEME], user=NOBODY, env={"HOME": home})
        self.assertEqual(query.stdout.strip(), DESKTOP_ENTRY)

    def test_the_man_page_reads(self):
        with gzip.open(self.root.inside("/usr/share/man/man1/vantrel.1.gz"), "rt") as page:
            self.assertIn(".SH NAME", page.read())
        result = self.root.run(["man", "-P", "cat", "vantrel"], env={"MANWIDTH": "80"})
        self.assertIn("--vantrel-seal", result.stdout)

    def start_server_in_background(self, user, home, data, env=None):
        """`vantrel --background` as that user; checks that the demo server answers with its
        window-action host filled in and keeps its files in data; ends it."""
        started = self.root.run(["vantrel", "--background"], user=user, env={"HOME": home, **(env or {})},
                                timeout=60)
        self.assertEqual(started.returncode, 0, started.stderr)
        # The payload carries no browser installer: none was started, so no log of one either.
        self.assertFalse(os.path.lexists(os.path.join(self.root.inside(data), "browser-install.log")))
        support.wait_for(lambda: support.http_get("/api/boot"), timeout=30, message="the demo server")
        lock = os.path.join(self.root.inside(data), "runtime.lock")
        try:
            page = support.http_get("/")
            with open(os.path.join(SOURCE_DIR, "resources/window-action-host")) as source:
                host = source.read().split("\n")[0].strip()
            self.assertIn(host, page)
            self.assertNotIn("@WINDOW_ACTION_HOST@", page)
            for name in ("runtime.lock", "window.key", "server.log", "server-error.log"):
                self.assertTrue(os.path.isfile(os.path.join(self.root.inside(data), name)), name)
            with open(os.path.join(self.root.inside(data), "server-error.log")) as errors:
                self.assertNotIn("Cannot read", errors.read())
        finally:
            with open(lock) as text:
                support.kill_and_wait(int(text.read().strip()))

    def test_a_user_starts_the_installed_demo_server_with_data_of_their_own(self):
        home = self.root.home_for(NOBODY, "server-home")
        self.start_server_in_background(NOBODY, home, f"{home}/.local/share/Vantrel")
        # Nothing is written among the installed files.
        self.assertFalse(os.path.exists(self.root.inside(DEMO_SERVER + "/.local")))

    def test_without_the_systems_node_nothing_starts_and_nothing_is_written_under_usr(self):
        # Node.js only under another path (a version manager's, on PATH) or nowhere: the payload's
        # program is missing, and the shell starts no other server in its place, least of all one
        # keeping data among the installed files. Run as root too, who could write there.
        node = self.root.inside("/usr/bin/node")
        elsewhere = self.root.inside("/opt/node/bin")
        os.makedirs(elsewhere)
        os.rename(node, os.path.join(elsewhere, "node"))
        written_before = set(self.root.changed_paths())
        try:
            for user, path in ((NOBODY, "/opt/node/bin"), (0, "/opt/node/bin"), (0, None)):
                with self.subTest(user=user, node_on_path=path):
                    home = self.root.home_for(user, f"no-node-home-{user}-{bool(path)}")
                    env = {"HOME": home}
                    if path:
                        env["PATH"] = path + ":" + DisposableRoot.BASE_ENV["PATH"]
                    started = self.root.run(["vantrel", "--background"], user=user, env=env, timeout=60)
                    self.assertEqual(started.returncode, 0, started.stderr)
                    time.sleep(2)  # a server started anyway would be up by now
                    self.assertIsNone(support.http_get("/api/boot"))
                    written = [changed for changed in set(self.root.changed_paths()) - written_before
                               if changed.startswith("/usr/")]
                    self.assertEqual(written, [])
                    self.assertFalse(os.path.lexists(os.path.join(self.root.inside(home), ".local/share/Vantrel",
                                                                  "browser-install.log")))
        finally:
            os.rename(os.path.join(elsewhere, "node"), node)


class PurgedPackage(PackageInDisposableRoot):
    """dpkg -i and then dpkg --purge in a disposable root: nothing of the package stays."""

    @classmethod
    def after_install(cls):
        cls.purge = cls.root.run(["dpkg", "--purge", "vantrel"], check=False)

    def setUp(self):
        super().setUp()
        self.assertEqual(self.purge.returncode, 0, self.purge.stdout + self.purge.stderr)

    def test_no_file_of_it_remains(self):
        for path, folder in package_paths():
            # Folders such as /usr/share/applications belong to other packages too.
            if folder and "vantrel" not in path.lower():
                continue
            self.assertFalse(os.path.lexists(self.root.inside(path)), path)
        self.assertEqual([path for path in self.root.changed_paths() if "vantrel" in path.lower()], [])
        query = self.root.run(["dpkg-query", "-W", "vantrel"], check=False)
        self.assertNotEqual(query.returncode, 0, query.stdout)

    def test_the_desktop_forgets_it(self):
        self.assertIn("Processing triggers for desktop-file-utils", self.purge.stdout)
        with open(self.root.inside(MIME_CACHE)) as cache:
            self.assertNotIn("vantrel", cache.read())
        with open(self.root.inside(ICON_CACHE), "rb") as cache:
            self.assertNotIn(b"vantrel", cache.read())
        home = self.root.home_for(NOBODY, "desktop-home")
        query = self.root.run(["xdg-mime", "query", "default", SCHEME], user=NOBODY, env={"HOME": home},
                              check=False)
        self.assertEqual(query.stdout.strip(), "")


if __name__ == "__main__":
    if not os.path.isfile(DEB):
        sys.exit(f"VANTREL_DEB names no package: {DEB!r}")
    support.run(["ip", "link", "set", "lo", "up"])  # the network namespace's own loopback
    unittest.main(verbosity=2)
