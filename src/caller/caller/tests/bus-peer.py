# A caller for the adapters' tests: connects to the bus at argv[1], prints its unique name, answers
# the sandbox's "Identify" with the uid and program in argv[2] and argv[3] (printing "asked" when
# asked), and on the line "fork-exec" on its standard input hands the connection to a child and runs
# a shell in its own place. Both end when standard input ends.
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])


class Sandbox(dbus.service.Object):
    @dbus.service.method("org.kestraneos.kestjailed", out_signature="a{sv}")
    def Identify(self):
        print("asked", flush=True)
        return {"uid": dbus.UInt32(int(sys.argv[2])), "exe": sys.argv[3]}


sandbox = Sandbox(bus, "/")
loop = GLib.MainLoop()


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    if line.strip() == "fork-exec":
        if os.fork() == 0:
            sys.stdin.read()
            os._exit(0)
        print("forked", flush=True)
        os.execv("/bin/sh", ["/bin/sh", "-c", "read line"])
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
print(bus.get_unique_name(), flush=True)
loop.run()
