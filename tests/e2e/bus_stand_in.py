"""Runs a stand-in service on the session bus: registers one object once the bus is reached,
prints "ready" once the name is owned, and "lost" (exiting 1) when it cannot be had."""

import sys

from gi.repository import Gio, GLib


def serve(bus_name, object_path, xml, on_call, on_property=None):
    def on_bus(connection, name):
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        connection.register_object(object_path, node.interfaces[0], on_call, on_property, None)

    def on_name(connection, name):
        print("ready", flush=True)

    def on_lost(connection, name):
        print("lost", flush=True)
        sys.exit(1)

    Gio.bus_own_name(Gio.BusType.SESSION, bus_name, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     on_lost)
    GLib.MainLoop().run()
