#!/usr/bin/env python3
"""A stand-in for the desktop portal's GlobalShortcuts interface on a private session bus.

Sessions and requests live at the paths the portal documentation gives (derived from the caller's
unique name and its tokens). CreateSession answers before its method reply, as a fast portal may;
BindShortcuts answers afterwards, as the test says (SetAnswer): "accept" (optionally with the
desktop's own trigger description), "cancel" (response 1), "fail" (2), "drop" (success that leaves
the shortcut out) or "silent" (never, as a dialog left open). The test presses a shortcut (Press),
changes its trigger as the desktop's settings would (ChangeTrigger), ends a session as the desktop
would (EndSession), and reads what the program asked for (Log) and which sessions are open (Sessions).

--without-global-shortcuts: the portal runs but does not offer the interface.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
CONTROL = "org.keyloft.test.FakePortal"


def sender_part(sender):
    return sender[1:].replace(".", "_")


def shortcut_list(shortcuts):
    return dbus.Array([dbus.Struct((sid, dbus.Dictionary(props, signature="sv")), signature="sa{sv}")
                       for sid, props in shortcuts.items()], signature="(sa{sv})")


class Request(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.connection, path)
        self.portal = portal
        self.path = path

    @dbus.service.method(REQUEST)
    def Close(self):
        self.portal.log.append(["Request.Close", self.path])
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    def answer(self, response, results):
        self.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.connection, path)
        self.portal = portal
        self.path = path
        self.shortcuts = {}

    @dbus.service.method(SESSION)
    def Close(self):
        self.portal.log.append(["Session.Close", self.path])
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, connection, offers):
        super().__init__(connection, PATH)
        self.offers = offers
        self.sessions = {}
        self.log = []
        self.answer = "accept"
        self.trigger_description = ""

    def check_offered(self):
        if not self.offers:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownMethod")

    def request_at(self, sender, options):
        return Request(self, f"{PATH}/request/{sender_part(sender)}/{options['handle_token']}")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version" and self.offers:
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException(f"{interface}.{name}", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == SHORTCUTS and self.offers:
            return {"version": dbus.UInt32(1)}
        return dbus.Dictionary({}, signature="sv")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        self.check_offered()
        request = self.request_at(sender, options)
        path = f"{PATH}/session/{sender_part(sender)}/{options['session_handle_token']}"
        self.sessions[path] = Session(self, path)
        self.log.append(["CreateSession", path])
        request.answer(0, {"session_handle": dbus.String(path)})
        return request.path

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session_path, shortcuts, parent_window, options, sender):
        self.check_offered()
        request = self.request_at(sender, options)
        session = self.sessions.get(str(session_path))
        for sid, props in shortcuts:
            self.log.append(["BindShortcuts", str(session_path), str(sid), str(props.get("preferred_trigger", "")),
                             str(props.get("description", ""))])
        answer, description = self.answer, self.trigger_description

        def respond():
            if session is None or answer == "fail":
                request.answer(2, {})
            elif answer == "cancel":
                request.answer(1, {})
            elif answer == "drop":
                request.answer(0, {"shortcuts": shortcut_list({})})
            elif answer == "accept":
                for sid, props in shortcuts:
                    session.shortcuts[str(sid)] = {
                        "description": str(props.get("description", "")),
                        "trigger_description": description or str(props.get("preferred_trigger", "")),
                    }
                request.answer(0, {"shortcuts": shortcut_list(session.shortcuts)})
            return False

        if answer != "silent":
            GLib.idle_add(respond)
        return request.path

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass

    @dbus.service.method(CONTROL, in_signature="ss")
    def SetAnswer(self, answer, trigger_description):
        self.answer = str(answer)
        self.trigger_description = str(trigger_description)

    @dbus.service.method(CONTROL, in_signature="os")
    def Press(self, session_path, shortcut_id):
        options = dbus.Dictionary({}, signature="sv")
        self.Activated(session_path, shortcut_id, dbus.UInt64(1000), options)
        self.Deactivated(session_path, shortcut_id, dbus.UInt64(1100), options)

    @dbus.service.method(CONTROL, in_signature="oss")
    def ChangeTrigger(self, session_path, shortcut_id, trigger_description):
        session = self.sessions[str(session_path)]
        session.shortcuts[str(shortcut_id)]["trigger_description"] = str(trigger_description)
        self.ShortcutsChanged(session_path, shortcut_list(session.shortcuts))

    @dbus.service.method(CONTROL, in_signature="o")
    def EndSession(self, session_path):
        session = self.sessions.pop(str(session_path))
        session.Closed(dbus.Dictionary({}, signature="sv"))
        session.remove_from_connection()

    @dbus.service.method(CONTROL, out_signature="aas")
    def Log(self):
        return dbus.Array([dbus.Array(entry, signature="s") for entry in self.log], signature="as")

    @dbus.service.method(CONTROL, out_signature="ao")
    def Sessions(self):
        return dbus.Array(sorted(self.sessions), signature="o")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    connection = dbus.SessionBus()
    portal = Portal(connection, "--without-global-shortcuts" not in sys.argv)
    name = dbus.service.BusName(BUS_NAME, connection)  # noqa: F841 (kept for the name's lifetime)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
