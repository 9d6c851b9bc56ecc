#!/usr/bin/python3
"""A stand-in for the desktop portal's settings (org.freedesktop.portal.Settings of
org.freedesktop.portal.Desktop) on the session bus, as a Wayland desktop has one:
GTK in a sandboxed process (WebKit's web processes) reads its settings there and
warns when no portal answers. It holds no settings, as a portal without a settings
backend does, and prints "ready" once it owns the name."""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "ReadAll":
        invocation.return_value(GLib.Variant("(a{sa{sv}})", ({},)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")


def main():
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object("/org/freedesktop/portal/desktop", node.interfaces[0], on_call,
                        lambda *_: GLib.Variant("u", 1), None)

    def lost(*_):
        print("could not own org.freedesktop.portal.Desktop", file=sys.stderr, flush=True)
        sys.exit(1)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lost)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
