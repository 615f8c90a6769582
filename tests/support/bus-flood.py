#!/usr/bin/python3
"""Sends one method call many times over one connection, up to a number of calls in flight, and
prints how they were answered as a JSON object: the error names and "ok", each with its count.
Run it as the caller the test needs (setpriv); the arguments are a JSON list read with the given
D-Bus signature, from standard input unless --arguments gives them (a megabyte string does not fit
in a command line)."""

import argparse
import json
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--dest", required=True)
    parser.add_argument("--path", required=True)
    parser.add_argument("--interface", required=True)
    parser.add_argument("--method", required=True)
    parser.add_argument("--signature", default="")
    parser.add_argument("--arguments")
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--in-flight", type=int, default=32)
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address)
    arguments = json.loads(sys.stdin.read() if options.arguments is None else options.arguments)
    # Built once and sent as copies: the calls reach the service as fast as the bus takes them, not
    # as fast as Python writes them.
    call = dbus.lowlevel.MethodCallMessage(options.dest, options.path, options.interface, options.method)
    if arguments:
        call.append(*arguments, signature=options.signature)
    loop = GLib.MainLoop()
    answers = {}
    state = {"sent": 0, "answered": 0}

    def answered(name):
        answers[name] = answers.get(name, 0) + 1
        state["answered"] += 1
        if state["answered"] == options.count:
            loop.quit()
        else:
            send()

    def send():
        if state["sent"] == options.count:
            return
        state["sent"] += 1
        bus.send_message_with_reply(call.copy(), lambda reply: answered(
            reply.get_error_name() or "no name" if isinstance(reply, dbus.lowlevel.ErrorMessage) else "ok"), 120)

    for _ in range(min(options.in_flight, options.count)):
        send()
    if options.count:
        loop.run()
    json.dump(answers, sys.stdout, sort_keys=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
