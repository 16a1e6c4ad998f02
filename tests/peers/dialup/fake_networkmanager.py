#!/usr/bin/python3
"""A stand-in for NetworkManager on a private D-Bus bus, for the dial-up tests.

Serves the parts of NetworkManager's D-Bus API that dial-up networking uses: the connection
profiles (Settings.ListConnections, Settings.Connection.GetSettings), the manager's
ActivateConnection / DeactivateConnection and ActiveConnections, and active connections and a modem
device with their StateChanged signals.

    fake_networkmanager.py ADDRESS CONFIG.json LOG

CONFIG: {"connections": [{"id": "ISP", "type": "gsm"}, ...],
         "active": [{"id": "Other", "type": "pppoe"}],      active before the test, not ours
         "outcomes": ["busy", "ok", ...]}                     one per ActivateConnection
Outcomes: "ok" (activated), "busy", "nodialtone", "fail" (deactivated, no modem reason),
"hang" (stays activating), "refuse" (an error reply). After the list: "ok".
Every request is appended to LOG as one line: "activate ID", "deactivate ID".
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NM = "org.freedesktop.NetworkManager"
PROPS = "org.freedesktop.DBus.Properties"
ACTIVE = NM + ".Connection.Active"
DEVICE = NM + ".Device"
BASE = "/org/freedesktop/NetworkManager"

# NMDeviceStateReason for the outcomes that carry a modem failure.
MODEM_REASON = {"busy": 23, "nodialtone": 24}


def log(line):
    with open(LOG, "a") as f:
        f.write(line + "\n")


class Device(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.signal(DEVICE, signature="uuu")
    def StateChanged(self, new_state, old_state, reason):
        pass


class Profile(dbus.service.Object):
    def __init__(self, bus, path, ident, ctype):
        super().__init__(bus, path)
        self.path, self.ident, self.ctype = path, ident, ctype

    @dbus.service.method(NM + ".Settings.Connection", in_signature="", out_signature="a{sa{sv}}")
    def GetSettings(self):
        return {"connection": {"id": dbus.String(self.ident), "type": dbus.String(self.ctype),
                               "uuid": dbus.String("uuid-" + self.ident)}}


class Active(dbus.service.Object):
    def __init__(self, bus, path, profile, device, state):
        super().__init__(bus, path)
        self.path, self.profile, self.device, self.state = path, profile, device, state

    def props(self):
        return {"Id": dbus.String(self.profile.ident), "Type": dbus.String(self.profile.ctype),
                "State": dbus.UInt32(self.state),
                "Connection": dbus.ObjectPath(self.profile.path),
                "Devices": dbus.Array([dbus.ObjectPath(self.device.path)], signature="o")}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        return self.props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return self.props()

    @dbus.service.signal(ACTIVE, signature="uu")
    def StateChanged(self, state, reason):
        pass

    def set_state(self, state, reason=1):
        self.state = state
        self.StateChanged(dbus.UInt32(state), dbus.UInt32(reason))
        if state == 4:
            manager.remove(self)
        return False


class Settings(dbus.service.Object):
    @dbus.service.method(NM + ".Settings", in_signature="", out_signature="ao")
    def ListConnections(self):
        return dbus.Array([dbus.ObjectPath(p.path) for p in profiles], signature="o")


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, BASE)
        self.bus = bus
        self.active = []
        self.count = 0
        self.outcomes = list(CONFIG.get("outcomes", []))

    def new_active(self, profile, state):
        self.count += 1
        a = Active(self.bus, "%s/ActiveConnection/%d" % (BASE, self.count), profile, device, state)
        self.active.append(a)
        return a

    def remove(self, a):
        if a in self.active:
            self.active.remove(a)

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        if name == "ActiveConnections":
            return dbus.Array([dbus.ObjectPath(a.path) for a in self.active], signature="o")
        raise dbus.exceptions.DBusException("no property " + name, name=NM + ".UnknownProperty")

    @dbus.service.method(NM, in_signature="ooo", out_signature="o")
    def ActivateConnection(self, connection, device_path, specific):
        profile = next((p for p in profiles if p.path == connection), None)
        if profile is None:
            raise dbus.exceptions.DBusException("no such connection", name=NM + ".UnknownConnection")
        log("activate " + profile.ident)
        outcome = self.outcomes.pop(0) if self.outcomes else "ok"
        if outcome == "refuse":
            raise dbus.exceptions.DBusException("modem is in use", name=NM + ".Failed")
        a = self.new_active(profile, 0)
        GLib.timeout_add(20, a.set_state, 1)
        if outcome == "ok":
            GLib.timeout_add(60, a.set_state, 2)
        elif outcome in MODEM_REASON:
            GLib.timeout_add(60, lambda: device.StateChanged(dbus.UInt32(120), dbus.UInt32(40),
                                                             dbus.UInt32(MODEM_REASON[outcome])) and False)
            GLib.timeout_add(80, a.set_state, 4, 3)
        elif outcome == "fail":
            GLib.timeout_add(60, a.set_state, 4, 3)
        return dbus.ObjectPath(a.path)

    @dbus.service.method(NM, in_signature="o", out_signature="")
    def DeactivateConnection(self, path):
        a = next((a for a in self.active if a.path == path), None)
        if a is None:
            raise dbus.exceptions.DBusException("not active", name=NM + ".ConnectionNotActive")
        log("deactivate " + a.profile.ident)
        GLib.timeout_add(10, a.set_state, 3, 2)
        GLib.timeout_add(20, a.set_state, 4, 2)


ADDRESS, CONFIG_FILE, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
with open(CONFIG_FILE) as f:
    CONFIG = json.load(f)
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(ADDRESS)
device = Device(bus, BASE + "/Devices/1")
profiles = [Profile(bus, "%s/Settings/%d" % (BASE, i + 1), c["id"], c["type"])
            for i, c in enumerate(CONFIG.get("connections", []))]
settings = Settings(bus, BASE + "/Settings")
manager = Manager(bus)
for c in CONFIG.get("active", []):
    p = Profile(bus, "%s/Settings/other%d" % (BASE, manager.count), c["id"], c["type"])
    manager.new_active(p, 2)
# The name last: a client that sees it finds every object in place.
name = dbus.service.BusName(NM, bus)
GLib.MainLoop().run()
