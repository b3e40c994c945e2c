#!/usr/bin/python3
# A stand-in for logind's Manager on whatever bus DBUS_SYSTEM_BUS_ADDRESS names. It answers
# Inhibit with a descriptor and reports on standard output, one line each, when a lock is asked
# for ("inhibit WHAT MODE WHO") and when its holder lets go of it ("released").
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib


def report(line):
    print(line, flush=True)


def on_released(fd, _condition):
    os.close(fd)
    report("released")
    return False


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        # The lock ends when every copy of the write end is closed: the pipe then hangs up.
        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, on_released)
        handed = dbus.types.UnixFd(write_end)
        os.close(write_end)
        report(f"inhibit {what} {mode} {who}")
        return handed


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    name = dbus.service.BusName("org.freedesktop.login1", bus, do_not_queue=True)
    Manager(bus, "/org/freedesktop/login1")
    report("ready")
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name


if __name__ == "__main__":
    sys.exit(main())
