'''A desktop portal with the Inhibit interface, for python3-dbusmock.

Inhibit(window, flags, options) exports a request object at the path that
the caller's unique name and its handle_token make, as xdg-desktop-portal
does, answers with that path, and then emits the request's Response with the
code set by SetResponse (0 at first; -1: no Response at all, as a portal
whose permission store allows none of the flags). Close on the request ends
the inhibition. Inhibitions() lists every inhibition asked for, in order:
(flags, reason, path, state), the state "held", "refused" or "closed".
'''

import dbus

from gi.repository import GLib
from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'


def load(mock, parameters):
    mock.inhibitions = []
    mock.response = int(parameters.get('response', 0))
    mock.tokens = 0


@dbus.service.method(MAIN_IFACE, in_signature='sua{sv}', out_signature='o', sender_keyword='sender')
def Inhibit(self, window, flags, options, sender=None):
    del window
    self.tokens += 1
    token = str(options.get('handle_token', 'portal%d' % self.tokens))
    path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender[1:].replace('.', '_'), token)
    entry = [int(flags), str(options.get('reason', '')), path, 'asked']
    self.inhibitions.append(entry)

    def close(request):
        del request
        if entry[3] != 'closed':
            entry[3] = 'closed'
            self.RemoveObject(path)

    self.AddObject(path, REQUEST_IFACE, {}, [('Close', '', '', close)])
    code = self.response

    def respond():
        if entry[3] == 'asked':
            entry[3] = 'held' if code == 0 else 'refused'
            dbusmock_object(path).EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}', [dbus.UInt32(code), {}])
        return False

    if code >= 0:
        GLib.idle_add(respond)
    return dbus.ObjectPath(path)


def dbusmock_object(path):
    from dbusmock.mockobject import objects  # pylint: disable=import-outside-toplevel
    return objects[path]


@dbus.service.method(MOCK_IFACE, in_signature='i', out_signature='')
def SetResponse(self, code):
    self.response = int(code)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(usss)')
def Inhibitions(self):
    return [(dbus.UInt32(f), r, p, s) for f, r, p, s in self.inhibitions]


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ClearInhibitions(self):
    self.inhibitions = []
