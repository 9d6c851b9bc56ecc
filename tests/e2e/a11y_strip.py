#!/usr/bin/python3
"""Reads the app's accessibility tree over AT-SPI, as a screen reader does, and
prints one JSON line.

  a11y_strip.py strip    the page's tab list:
      {"found": bool, "name": the list's, "buttons": [the names of every button of its page],
       "tabs": [{"name", "description", "selected", "buttons": [names]}]}
  a11y_strip.py labels [PID]   the texts of the labels of the app's own (GTK) tree;
      with PID, only that process's: a web process whose page waits on a dialog
      answers nothing, and reading it would wait for the bus's timeout

On GTK 4.8 the web view's page is not reachable from the window's tree (the web
view is an empty filler there): WebKit publishes the page as a tree of its own on
the accessibility bus, under /org/a11y/webkit/accessible, whose top has no parent.
The page is read there through the AT-SPI Accessible interface; the window's own
tree through pyatspi.
"""
import json
import re
import sys

import pyatspi
from gi.repository import Atspi, Gio, GLib

ACC = "org.a11y.atspi.Accessible"
WEBKIT = "/org/a11y/webkit/accessible"


def a11y_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    addr = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                             GLib.VariantType("(s)"), 0, 5000, None).unpack()[0]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(addr, flags, None, None)


class Node:
    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, name, path

    def call(self, method, iface=ACC, args=None):
        return self.bus.call_sync(self.name, self.path, iface, method, args, None, 0, 5000, None).unpack()

    def prop(self, key):
        return self.call("Get", "org.freedesktop.DBus.Properties", GLib.Variant("(ss)", (ACC, key)))[0]

    def role(self):
        return self.call("GetRole")[0]

    def children(self):
        return [Node(self.bus, n, p) for n, p in self.call("GetChildren")[0] if p != "/org/a11y/atspi/null"]

    def has(self, state):
        words = self.call("GetState")[0]
        return bool(words[state // 32] & (1 << (state % 32)))

    def find(self, role, depth=0):
        if depth > 60:
            return []
        if self.role() == role:
            return [self]
        return [f for c in self.children() for f in c.find(role, depth + 1)]


def page_tops(bus):
    names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", None,
                          None, 0, 5000, None).unpack()[0]
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            xml = bus.call_sync(name, WEBKIT, "org.freedesktop.DBus.Introspectable", "Introspect", None, None, 0, 2000,
                                None).unpack()[0]
        except GLib.Error:
            continue
        for node in re.findall(r'<node name="([^"]+)"', xml):
            top = Node(bus, name, WEBKIT + "/" + node)
            try:
                if top.prop("Parent")[1] == "/org/a11y/atspi/null":
                    yield top
            except GLib.Error:
                pass


def strip():
    bus = a11y_bus()
    for top in page_tops(bus):
        lists = top.find(Atspi.Role.PAGE_TAB_LIST)
        if not lists:
            continue
        # Each tab with the buttons inside it or after it, up to the next tab.
        tabs = []
        for c in lists[0].children():
            role = c.role()
            if role == Atspi.Role.PAGE_TAB:
                tabs.append({"name": c.prop("Name"), "description": c.prop("Description"),
                             "selected": c.has(int(Atspi.StateType.SELECTED)),
                             "buttons": [b.prop("Name") for b in c.find(Atspi.Role.PUSH_BUTTON)]})
            elif role == Atspi.Role.PUSH_BUTTON and tabs:
                tabs[-1]["buttons"].append(c.prop("Name"))
        return {"found": True, "name": lists[0].prop("Name"), "tabs": tabs,
                "buttons": [b.prop("Name") for b in top.find(Atspi.Role.PUSH_BUTTON)]}
    return {"found": False, "tabs": []}


def labels(pid=None):
    out = []

    def walk(a, depth):
        if a is None or depth > 40:
            return
        # A web view's page is another process's tree (asked of the bus, not of it).
        if pid is not None and a.get_process_id() != pid:
            return
        # GTK 4.8 leaves hidden widgets out of the tree and marks none as showing.
        if a.getRole() == pyatspi.ROLE_LABEL and a.name:
            out.append(a.name)
        for i in range(a.childCount):
            walk(a.getChildAtIndex(i), depth + 1)

    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        walk(app, 0)
    return {"labels": out}


try:
    if sys.argv[1:] == ["strip"]:
        print(json.dumps(strip()))
    else:
        print(json.dumps(labels(int(sys.argv[2]) if len(sys.argv) > 2 else None)))
except GLib.Error as e:
    print(json.dumps({"error": e.message}))
