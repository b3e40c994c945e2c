"""Helpers of the GUI tests: start the real shell, find its windows, read what the desktop sees
(X11 properties or the Wayland compositor's scene graph, screenshots) and stand in for the local
server on 127.0.0.1:4317.

Run the tests inside tests/gui/run-in-session, which provides the display (X11 with a window
manager, or Weston with --wayland) and the session bus. CTest passes the paths below in the
environment."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

VANTREL = os.environ.get("VANTREL_EXECUTABLE", "")
SOURCE_DIR = os.environ.get("VANTREL_SOURCE_DIR", "")
DEMO_SERVER = os.path.join(SOURCE_DIR, "demo", "server")
SERVER_PORT = 4317
MAIN_TITLE = "Vantrel Beta"
WAYLAND = os.environ.get("VANTREL_SESSION") == "wayland"


def wait_for(condition, timeout=20.0, interval=0.1, message="condition"):
    """Polls until condition() is truthy; returns its value or raises AssertionError."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {message}")
        time.sleep(interval)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


class Home:
    """A private home for one test: nothing of the machine's own data folders is touched."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vantrel-gui-")

    def environment(self, **extra):
        env = dict(os.environ)
        env["HOME"] = self.path
        env["XDG_DATA_HOME"] = os.path.join(self.path, ".local", "share")
        env["XDG_CONFIG_HOME"] = os.path.join(self.path, ".config")
        env.pop("VANTREL_HOME", None)
        env.update({k: v for k, v in extra.items() if v is not None})
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
        return env

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class DefaultProgramRecorder:
    """Stands in, within a Home, as the user's default program for http, https and mailto: each
    address it is handed is added to a file, one a line."""

    def __init__(self, home):
        self.record = os.path.join(home.path, "opened.txt")
        program = os.path.join(home.path, "record-url")
        with open(program, "w") as script:
            script.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.record}'\n")
        os.chmod(program, 0o700)
        applications = os.path.join(home.path, ".local", "share", "applications")
        os.makedirs(applications, exist_ok=True)
        schemes = ("http", "https", "mailto")
        with open(os.path.join(applications, "vantrel-test-recorder.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                        f"Exec={program} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        os.makedirs(os.path.join(home.path, ".config"), exist_ok=True)
        with open(os.path.join(home.path, ".config", "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\n"
                           + "".join(f"x-scheme-handler/{s}=vantrel-test-recorder.desktop\n" for s in schemes))

    def addresses(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as record:
            return [line.rstrip("\n") for line in record]


class Shell:
    """The real vantrel executable, started in the test's session."""

    def __init__(self, env, arguments=()):
        self.output = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([VANTREL, *arguments], env=env, stdout=self.output,
                                        stderr=subprocess.STDOUT, start_new_session=True)

    def exited(self):
        return self.process.poll() is not None

    def wait(self, timeout=30):
        return self.process.wait(timeout=timeout)

    def text(self):
        self.output.seek(0)
        return self.output.read()

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)
        self.output.close()

    def faults(self):
        """Lines of the shell's output that tell of a Wayland protocol error or a GLib/GTK
        critical. A compositor without input devices makes GTK complain about the missing seat on
        every window: that one is the session's, not the shell's."""
        return [line for line in self.text().splitlines()
                if ("CRITICAL" in line and "GDK_IS_SEAT (seat)" not in line) or "Protocol error" in line
                or "Error reading events from display" in line]


# ---- Wayland: the compositor's scene graph --------------------------------------------------------

def drawn_toplevels():
    """[(title, pid, (x, y, width, height), app id)] of the toplevels that Weston draws now, from
    its scene graph (run-in-session starts it with --debug). A minimized or hidden window is not
    there."""
    text = run(["weston-debug", "scene-graph"]).stdout
    views = []
    current = None
    for line in text.splitlines():
        if "View " in line:
            current = None
            match = re.search(r"role xdg_toplevel, PID (\d+), .*top-level window '(.*)' of (\S+), ", line)
            if match:
                current = (match.group(2), int(match.group(1)), match.group(3))
        elif current and "position: (" in line:
            match = re.search(r"position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)", line)
            if match:
                x1, y1, x2, y2 = map(int, match.groups())
                title, pid, app_id = current
                views.append((title, pid, (x1, y1, x2 - x1, y2 - y1), app_id))
            current = None
    return views


# ---- Windows, as either display server shows them ---------------------------------------------------
# A window is an X11 window id under X11, and its title under Wayland (the compositor's scene graph
# knows no other name a test could use).

def find_windows(title):
    if WAYLAND:
        return [name for name, _, _, _ in drawn_toplevels() if name == title]
    result = run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"])
    return [int(w) for w in result.stdout.split()]


def find_all_windows(title):
    """Also the hidden ones (X11); a Wayland compositor knows only the windows it draws."""
    if WAYLAND:
        return find_windows(title)
    result = run(["xdotool", "search", "--name", f"^{title}$"])
    return [int(w) for w in result.stdout.split()]


def wait_for_window(title=MAIN_TITLE, timeout=30):
    return wait_for(lambda: (find_windows(title) or [None])[0], timeout, message=f"window '{title}'")


def xprop(window, name):
    """The raw value text of one property, or None when it is not set."""
    result = run(["xprop", "-id", str(window), name])
    line = result.stdout.strip()
    if result.returncode != 0 or "not found" in line or "no such atom" in line or "=" not in line and ":" not in line:
        return None
    return line.split("=", 1)[1].strip() if "=" in line else line.split(":", 1)[1].strip()


def window_state(window):
    value = xprop(window, "_NET_WM_STATE") or ""
    return {part.strip() for part in value.split(",") if part.strip()}


def wm_state(window):
    """The window's state as the window manager keeps it (X11 WM_STATE): "Normal", "Iconic"
    (minimized), or "Withdrawn" (hidden; also when the property is gone)."""
    match = re.search(r"window state: (\w+)", run(["xprop", "-id", str(window), "WM_STATE"]).stdout)
    return match.group(1) if match else "Withdrawn"


def is_maximized(window):
    if WAYLAND:
        return geometry(window) == (0, 0, 1440, 900)
    state = window_state(window)
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def is_frameless(window):
    """A window asks for no decorations through _MOTIF_WM_HINTS (flags with bit 2, decorations 0)."""
    value = xprop(window, "_MOTIF_WM_HINTS")
    if not value:
        return False
    fields = [int(part.strip(), 0) for part in value.split(",")]
    return bool(fields[0] & 2) and fields[2] == 0


def geometry(window):
    """(x, y, width, height) of the window's client area, in root coordinates."""
    if WAYLAND:
        placements = [placement for name, _, placement, _ in drawn_toplevels() if name == window]
        return placements[0] if placements else None
    result = run(["xdotool", "getwindowgeometry", "--shell", str(window)])
    values = dict(line.split("=", 1) for line in result.stdout.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def desktop_class(window):
    """What the desktop matches a window with a desktop entry by: the X11 window class, or the
    Wayland app id."""
    if WAYLAND:
        ids = [app_id for name, _, _, app_id in drawn_toplevels() if name == window]
        return ids[0] if ids else None
    value = xprop(window, "WM_CLASS")
    return value.split(",")[1].strip().strip('"') if value else None


def is_viewable(window):
    if WAYLAND:
        return bool(find_windows(window))
    return "IsViewable" in run(["xwininfo", "-id", str(window)]).stdout


def screenshot(path, window="root"):
    """The whole screen (X11: or one window) as a PNG file."""
    if WAYLAND:
        # The screenshooter writes wayland-screenshot-<time>.png into its working folder.
        folder = tempfile.mkdtemp(prefix="vantrel-shot-")
        try:
            run(["weston-screenshooter"], cwd=folder, check=True)
            shutil.move(os.path.join(folder, os.listdir(folder)[0]), path)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return path
    run(["import", "-window", str(window), path], check=True)
    return path


def pixel(path, x, y):
    """(r, g, b) of one pixel of a screenshot."""
    result = run(["convert", path, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],%[fx:int(255*p{{{x},{y}}}.g)],"
                  f"%[fx:int(255*p{{{x},{y}}}.b)]", "info:"], check=True)
    return tuple(int(v) for v in result.stdout.strip().split(","))


def brightest(path, x, y, width, height):
    """The highest grey level (0–255) in a rectangle of a screenshot."""
    result = run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-colorspace", "gray",
                  "-format", "%[fx:int(255*maxima)]", "info:"], check=True)
    return int(result.stdout.strip())


# ---- Stand-ins for the local server --------------------------------------------------------------

def serve_http(handler, port=SERVER_PORT):
    """A threading HTTP server on 127.0.0.1:port with the given handler class, already serving;
    shut it down with .shutdown() and .server_close()."""
    ThreadingHTTPServer.allow_reuse_address = True
    server = ThreadingHTTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class RecordingServer:
    """Answers every request on 127.0.0.1:port with a fixed status and records the request lines;
    `on_request`, when given, is called with each request line first."""

    def __init__(self, status=200, body=b"{}", port=SERVER_PORT, on_request=None):
        self.requests = []
        recorder = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                recorder.requests.append(self.path)
                if on_request:
                    on_request(self.path)
                self.send_response(status)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = serve_http(Handler, port)

    def paths(self):
        return list(self.requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SilentListener:
    """Accepts connections on 127.0.0.1:port and never answers."""

    def __init__(self, port=SERVER_PORT):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", port))
        self.socket.listen(64)
        self.accepted = []
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        self.socket.settimeout(0.2)
        while self.running:
            try:
                connection, _ = self.socket.accept()
                self.accepted.append(connection)
            except OSError:
                continue

    def close(self):
        self.running = False
        self.thread.join()
        for connection in self.accepted:
            connection.close()
        self.socket.close()


class DemoServer:
    """The demo contract server (demo/server) started directly, for tests that need a real peer."""

    def __init__(self, data_dir, record_file=None, **env):
        environment = dict(os.environ, PORT=str(SERVER_PORT), VANTREL_DATA_DIR=data_dir, **env)
        if record_file:
            environment["DEMO_RECORD_FILE"] = record_file
        self.process = subprocess.Popen(["node", os.path.join(DEMO_SERVER, "src", "server.js")],
                                        cwd=DEMO_SERVER, env=environment, start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)


def read_records(record_file):
    if not os.path.exists(record_file):
        return []
    with open(record_file) as records:
        return [json.loads(line) for line in records if line.strip()]


def make_source_tree(parent, server_js=None):
    """A private source tree for one shell: <parent>/tree/src/server.js (the demo server unless
    `server_js` gives other code); the shell then keeps its data in <parent>/tree/.local."""
    tree = os.path.join(parent, "tree")
    os.makedirs(os.path.join(tree, "src"), exist_ok=True)
    demo = os.path.join(DEMO_SERVER, "src", "server.js")
    with open(os.path.join(tree, "src", "server.js"), "w") as script:
        script.write(server_js if server_js is not None else f"require({json.dumps(demo)});\n")
    return tree


# ---- The tray, driven over D-Bus as a panel drives it ---------------------------------------------

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

_WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""


def _gio():
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    return Gio, GLib


class BusService:
    """An object of ours on its own connection to the session bus, under a well-known name, served
    on a thread of its own: the stand-ins for a panel's watcher and for a running shell."""

    def __init__(self, name, path, introspection):
        Gio, GLib = _gio()
        self._name = name
        self._path = path
        self._ready = threading.Event()
        self._error = None
        self._thread = threading.Thread(target=self._serve, args=(Gio, GLib, name, path, introspection),
                                        daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self._error:
            raise AssertionError(f"the stand-in {name} did not start: {self._error}")

    def _serve(self, Gio, GLib, name, path, introspection):
        context = GLib.MainContext()
        context.push_thread_default()
        try:
            address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
            self._connection = Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            for interface in Gio.DBusNodeInfo.new_for_xml(introspection).interfaces:
                self._connection.register_object(path, interface, self._call, self._property, None)
            reply = self._connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               "RequestName", GLib.Variant("(su)", (name, 4)),
                                               GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
            if reply.unpack()[0] != 1:
                raise RuntimeError(f"the name {name} is taken")
        except Exception as error:  # reported to the constructor
            self._error = error
            self._ready.set()
            return
        self._loop = GLib.MainLoop(context)
        self._ready.set()
        self._loop.run()
        self._connection.close_sync(None)

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        return None

    def emit(self, member):
        """Sends a signal without arguments from our object, on the interface named like the service."""
        self._connection.emit_signal(None, self._path, self._name, member, None)

    def stop(self):
        _, GLib = _gio()
        if getattr(self, "_loop", None):
            self._loop.get_context().invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
            self._thread.join(10)


class StatusNotifierWatcher(BusService):
    """A stand-in for the panel's org.kde.StatusNotifierWatcher on the session bus: it records
    which items register (service text and sender) and says whether a host (a panel that draws
    items) is there, and each answer it gave to that question."""

    def __init__(self, host=True):
        self.registered = []  # (service, sender)
        self.host = host
        self.host_answers = []
        super().__init__(WATCHER_NAME, WATCHER_PATH, _WATCHER_XML)

    def set_host(self, registered):
        """A host registers with the watcher, or the last one goes, and the watcher says so."""
        self.host = registered
        self.emit("StatusNotifierHostRegistered" if registered else "StatusNotifierHostUnregistered")

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            self.registered.append((parameters.unpack()[0], sender))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        _, GLib = _gio()
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [service for service, _ in self.registered])
        if name == "IsStatusNotifierHostRegistered":
            self.host_answers.append(self.host)
            return GLib.Variant("b", self.host)
        return GLib.Variant("i", 0)


class TrayClient:
    """Talks to one StatusNotifierItem and its dbusmenu the way a panel does."""

    def __init__(self, service, owner=None):
        Gio, _ = _gio()
        self.service = service
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        # Calls go to the unique name behind the item's name, as a panel resolves it.
        self.owner = owner or self.name_owner(service)

    def name_owner(self, name):
        _, GLib = _gio()
        return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                          GLib.Variant("(s)", (name,)))[0]

    def _call(self, destination, path, interface, method, parameters=None, timeout=10000):
        Gio, _ = _gio()
        reply = self.bus.call_sync(destination, path, interface, method, parameters, None, Gio.DBusCallFlags.NONE,
                                   timeout, None)
        return reply.unpack() if reply is not None else ()

    def property(self, name):
        _, GLib = _gio()
        return self._call(self.owner, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM_INTERFACE, name)))[0]

    def activate(self, x=0, y=0):
        _, GLib = _gio()
        self._call(self.owner, ITEM_PATH, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (x, y)))

    def provide_activation_token(self, token):
        """What a host on Wayland does before it reports a click."""
        _, GLib = _gio()
        self._call(self.owner, ITEM_PATH, ITEM_INTERFACE, "ProvideXdgActivationToken", GLib.Variant("(s)", (token,)))

    def menu_items(self):
        """[(id, label)] of the menu's top level, in the order shown."""
        _, GLib = _gio()
        menu = self.property("Menu")
        _, layout = self._call(self.owner, menu, MENU_INTERFACE, "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])))
        _, _, children = layout
        return [(child[0], child[1].get("label")) for child in children]

    def click(self, label):
        """Sends the "clicked" event to the item with this label, as a panel does on a click."""
        _, GLib = _gio()
        ids = [item_id for item_id, text in self.menu_items() if text == label]
        if not ids:
            raise AssertionError(f"no menu item {label!r}")
        menu = self.property("Menu")
        self._call(self.owner, menu, MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), int(time.time()))))


def bus_names(prefix):
    """Names on the session bus that start with prefix."""
    Gio, _ = _gio()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                          None, None, Gio.DBusCallFlags.NONE, -1, None)
    return [name for name in reply.unpack()[0] if name.startswith(prefix)]


def processes_in(folder):
    """Ids of the processes whose working folder is `folder` (the shell starts servers there)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/cwd") == folder:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def engine_processes(root, name="WebKitWebProces"):
    """The ids of the engine's web processes (or others, by the start of their name as the kernel
    keeps it: "WebKitNetworkP" for the network process) among the descendants of process `root`."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        command = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text[text.rindex(")") + 2:].split()[1])
        parents[int(entry)] = (parent, command)
    found = []
    for pid in parents:
        ancestor = pid
        while ancestor in parents and ancestor != root:
            ancestor = parents[ancestor][0]
        if ancestor == root and pid != root and parents[pid][1].startswith(name):
            found.append(pid)
    return sorted(found)


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def stop_servers_of(tree):
    """Kills every process still running in a private source tree: the servers that the shell
    started there outlive it on purpose, and must not outlive the test."""
    for pid in processes_in(tree):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    wait_for(lambda: not processes_in(tree), timeout=10, message="the test's servers to end")


def stop_launched_server(data_dir):
    """Ends the server that a shell launched (it outlives the shell by design): the process that
    <data_dir>/runtime.lock names, with its process group, when it still runs a server."""
    try:
        with open(os.path.join(data_dir, "runtime.lock")) as lock:
            pid = int(lock.read().strip())
        with open(f"/proc/{pid}/comm") as comm:
            if comm.read().strip() != "node":
                return
    except (OSError, ValueError):
        return
    for target in (-pid, pid):
        try:
            os.kill(target, signal.SIGKILL)
        except OSError:
            pass


# ---- A stand-in for the running shell, as a later launch meets it on the bus -----------------------

_PRIMARY_XML = """<node>
<interface name="org.gtk.Application">
  <method name="Activate"><arg type="a{sv}" direction="in"/></method>
  <method name="Open"><arg type="as" direction="in"/><arg type="s" direction="in"/>
    <arg type="a{sv}" direction="in"/></method>
  <method name="CommandLine"><arg type="o" direction="in"/><arg type="aay" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="out"/></method>
</interface>
<interface name="org.gtk.Actions">
  <method name="List"><arg type="as" direction="out"/></method>
  <method name="Describe"><arg type="s" direction="in"/><arg type="(bgav)" direction="out"/></method>
  <method name="DescribeAll"><arg type="a{s(bgav)}" direction="out"/></method>
  <method name="Activate"><arg type="s" direction="in"/><arg type="av" direction="in"/>
    <arg type="a{sv}" direction="in"/></method>
  <method name="SetState"><arg type="s" direction="in"/><arg type="v" direction="in"/>
    <arg type="a{sv}" direction="in"/></method>
</interface>
</node>"""


class StandInPrimary(BusService):
    """Owns the application's name on the session bus as the running shell does (GApplication's
    org.gtk.Application) and records each command line handed to it: (arguments, platform data)."""

    def __init__(self, application_id):
        self.calls = []
        super().__init__(application_id, "/" + application_id.replace(".", "/"), _PRIMARY_XML)

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        _, GLib = _gio()
        if interface == "org.gtk.Actions" and method == "DescribeAll":
            invocation.return_value(GLib.Variant("(a{s(bgav)})", ({},)))
        elif method == "CommandLine":
            _, arguments, platform_data = parameters.unpack()
            self.calls.append(([bytes(a).rstrip(b"\0").decode() for a in arguments], platform_data))
            invocation.return_value(GLib.Variant("(i)", (0,)))
        else:
            invocation.return_value(None)
