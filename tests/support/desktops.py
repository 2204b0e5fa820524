#!/usr/bin/env python3
# What a user of a desktop session sees and does, for tst_e2e_desktops: the
# accessible trees of the shell and of the program (AT-SPI), and the shells'
# own D-Bus services. Run inside the session (its DBUS_SESSION_BUS_ADDRESS);
# every command prints one JSON document and exits 0, or prints a word on
# standard error and exits 1.
#
#   find APP TEXT          showing accessibles of APP named TEXT, or whose text is TEXT
#   find-all APP TEXT      the same, showing or not (a list the user can open)
#   press APP NAME [SECS]  presses the showing push button NAME of APP
#   settime NAME SECONDS   writes the time of day SECONDS ahead (en_US) into
#                          the showing text field NAME of the program
#   frames APP             APP's top-level windows: name and states
#   dump APP [shown]       APP's accessible tree, as text (its showing, named part)
#   tray                   the items registered with the StatusNotifierWatcher
#   server                 the notification server's name and its unique bus name
#   gnome-press APP NAME [ROLE]  clicks the showing button NAME of APP with a pointer
#                          of GNOME Shell's remote desktop service
#   gnome-click X Y        clicks there
#   gnome-shot FILE        a screenshot by GNOME Shell, asked as its screenshot tool
#   gnome-inhibitors       gnome-session's inhibitors and IsInhibited
#   kde-inhibitions        PowerDevil's PolicyAgent's inhibitions
#   session KIND           starts a desktop session (gnome, gnome-animated or
#                          plasma) in $HOME and $XDG_RUNTIME_DIR, prints a line
#                          "ready" with the environment of its clients as JSON
#                          once its shell, notification server and tray are up,
#                          and ends it on SIGTERM
import glob
import json
import os
import signal
import subprocess
import sys
import time

ROLE_NAMES = {}


def atspi():
    import pyatspi
    return pyatspi


def app_nodes(name):
    pyatspi = atspi()
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            # The program's application is named after it ("Dawnreel 4.0").
            if app is not None and (app.name == name or (name == "dawnreel" and app.name.lower().startswith("dawnreel"))):
                yield app
        except Exception:
            continue


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node, depth
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def describe(node):
    pyatspi = atspi()
    d = {}
    try:
        d["name"] = node.name
        d["role"] = node.getRoleName()
        states = node.getState()
        d["showing"] = states.contains(pyatspi.STATE_SHOWING)
        d["visible"] = states.contains(pyatspi.STATE_VISIBLE)
        d["active"] = states.contains(pyatspi.STATE_ACTIVE)
        d["focused"] = states.contains(pyatspi.STATE_FOCUSED)
    except Exception:
        pass
    try:
        text = node.queryText()
        d["text"] = text.getText(0, -1)
    except Exception:
        pass
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        d["extents"] = [e.x, e.y, e.width, e.height]
    except Exception:
        pass
    return d


def matches(node, text):
    try:
        if node.name == text:
            return True
    except Exception:
        return False
    try:
        return node.queryText().getText(0, -1) == text
    except Exception:
        return False


def showing(node):
    pyatspi = atspi()
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def cmd_find(app, text, everywhere=False):
    hits = []
    for a in app_nodes(app):
        for node, _ in walk(a):
            if matches(node, text) and (everywhere or showing(node)):
                hits.append(describe(node))
    return hits


def cmd_find_all(app, text):
    return cmd_find(app, text, True)


def is_button(node):
    try:
        return node.getRoleName() in ("push button", "button", "toggle button", "menu")
    except Exception:
        return False


def cmd_press(app, name, seconds=15):
    deadline = time.time() + float(seconds)
    while True:
        for a in app_nodes(app):
            for node, _ in walk(a):
                if is_button(node) and matches(node, name) and showing(node):
                    action = node.queryAction()
                    for i in range(action.nActions):
                        if action.getName(i) in ("click", "press", "activate", "Press"):
                            action.doAction(i)
                            return {"pressed": describe(node), "action": action.getName(i)}
                    action.doAction(0)
                    return {"pressed": describe(node), "action": action.getName(0)}
        if time.time() > deadline:
            raise SystemExit("no showing button %r in %r" % (name, app))
        time.sleep(0.3)


def cmd_settime(name, seconds):
    pyatspi = atspi()
    deadline = time.time() + 15
    while time.time() < deadline:
        for a in app_nodes("dawnreel"):
            for node, _ in walk(a):
                try:
                    role = node.getRole()
                except Exception:
                    continue
                if role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and node.name == name and showing(node):
                    at = time.localtime(time.time() + int(seconds))
                    text = "%d:%02d:%02d %s" % ((at.tm_hour + 11) % 12 + 1, at.tm_min, at.tm_sec,
                                                "AM" if at.tm_hour < 12 else "PM")
                    node.queryEditableText().setTextContents(text)
                    return {"set": text}
        time.sleep(0.3)
    raise SystemExit("no showing text field %r" % name)


def cmd_frames(app):
    frames = []
    for a in app_nodes(app):
        for i in range(a.childCount):
            try:
                frames.append(describe(a.getChildAtIndex(i)))
            except Exception:
                pass
    return frames


def cmd_dump(app, shown_only=False):
    lines = []
    for a in app_nodes(app):
        for node, depth in walk(a):
            d = describe(node)
            if shown_only and (not d.get("showing") or not (d.get("name") or d.get("text"))):
                continue
            lines.append("%s%s %r%s%s" % ("  " * depth, d.get("role"), d.get("name"),
                                          " text=%r" % d["text"] if d.get("text") else "",
                                          "" if d.get("showing") else " (not showing)"))
    return {"tree": "\n".join(lines)}


def bus():
    import dbus
    return dbus.SessionBus()


def cmd_tray():
    b = bus()
    watcher = b.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
    props = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                        dbus_interface="org.freedesktop.DBus.Properties")
    host = watcher.Get("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered",
                       dbus_interface="org.freedesktop.DBus.Properties")
    owner = b.get_name_owner("org.kde.StatusNotifierWatcher")
    return {"items": [str(p) for p in props], "host": bool(host), "owner": str(owner)}


def cmd_server():
    b = bus()
    n = b.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
    info = n.GetServerInformation(dbus_interface="org.freedesktop.Notifications")
    return {"name": str(info[0]), "vendor": str(info[1]), "version": str(info[2]),
            "owner": str(b.get_name_owner("org.freedesktop.Notifications"))}


def cmd_gnome_shot(path):
    # GNOME Shell takes screenshots for its own screenshot tool, known by
    # the name it owns on the bus.
    import dbus
    b = bus()
    if b.request_name("org.gnome.Screenshot", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
            dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        raise SystemExit("org.gnome.Screenshot is taken")
    shell = b.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
    ok, used = shell.Screenshot(False, False, path, dbus_interface="org.gnome.Shell.Screenshot",
                                timeout=30)
    if not ok:
        raise SystemExit("GNOME Shell took no screenshot")
    return {"file": str(used)}


SCREEN = (1280, 800)  # the sessions' virtual monitor


class GnomePointer:
    # The user's pointer, through Mutter's remote desktop service (GNOME
    # Shell's widgets offer assistive tools no actions). While it is there
    # the top bar shows a screen sharing indicator, which moves the tray's
    # icons: what is to be clicked is looked up once it shows.
    def __init__(self):
        b = bus()
        rd = b.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
        path = rd.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
        self.session = b.get_object("org.gnome.Mutter.RemoteDesktop", path)
        self.iface = "org.gnome.Mutter.RemoteDesktop.Session"
        self.session.Start(dbus_interface=self.iface)
        time.sleep(1.5)

    def click(self, x, y):
        # To the bottom right corner, where it stops (the top left one opens
        # the overview), then to the point.
        for _ in range(4):
            self.session.NotifyPointerMotionRelative(5000.0, 5000.0, dbus_interface=self.iface)
            time.sleep(0.05)
        self.session.NotifyPointerMotionRelative(float(x - SCREEN[0] + 1), float(y - SCREEN[1] + 1),
                                                 dbus_interface=self.iface)
        time.sleep(0.2)
        btn_left = 0x110
        self.session.NotifyPointerButton(btn_left, True, dbus_interface=self.iface)
        time.sleep(0.1)
        self.session.NotifyPointerButton(btn_left, False, dbus_interface=self.iface)
        time.sleep(0.3)

    def close(self):
        try:
            self.session.Stop(dbus_interface=self.iface)
        except Exception:
            pass  # ended by the shell


def cmd_gnome_click(x, y):
    pointer = GnomePointer()
    try:
        pointer.click(int(x), int(y))
    finally:
        pointer.close()
    return {"clicked": [int(x), int(y)]}


def cmd_gnome_press(app, name, role=None):
    # The centre of the showing widget NAME (of the role ROLE), clicked.
    pointer = GnomePointer()
    try:
        deadline = time.time() + 15
        while True:
            for a in app_nodes(app):
                for node, _ in walk(a):
                    if matches(node, name) and showing(node) \
                            and (node.getRoleName() == role if role else is_button(node)):
                        d = describe(node)
                        x, y, w, h = d["extents"]
                        pointer.click(x + w // 2, y + h // 2)
                        return {"pressed": d}
            if time.time() > deadline:
                raise SystemExit("no showing button %r in %r" % (name, app))
            time.sleep(0.3)
    finally:
        pointer.close()


def cmd_gnome_inhibitors():
    b = bus()
    sm = b.get_object("org.gnome.SessionManager", "/org/gnome/SessionManager")
    out = {"inhibitors": []}
    for path in sm.GetInhibitors(dbus_interface="org.gnome.SessionManager"):
        i = b.get_object("org.gnome.SessionManager", path)
        iface = "org.gnome.SessionManager.Inhibitor"
        out["inhibitors"].append({"app": str(i.GetAppId(dbus_interface=iface)),
                                  "reason": str(i.GetReason(dbus_interface=iface)),
                                  "flags": int(i.GetFlags(dbus_interface=iface))})
    for flags in (1, 4, 8):
        out["inhibited_%d" % flags] = bool(sm.IsInhibited(flags, dbus_interface="org.gnome.SessionManager"))
    return out


def cmd_kde_inhibitions():
    b = bus()
    agent = b.get_object("org.kde.Solid.PowerManagement.PolicyAgent",
                         "/org/kde/Solid/PowerManagement/PolicyAgent")
    iface = "org.kde.Solid.PowerManagement.PolicyAgent"
    out = {"inhibitions": [[str(a), str(r)] for a, r in agent.ListInhibitions(dbus_interface=iface)]}
    # 1 interrupt session (logout), 2 change profile, 4 change screen settings
    for types in (1, 2, 4):
        out["has_%d" % types] = bool(agent.HasInhibition(types, dbus_interface=iface))
    return out


SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""


class Session:
    def __init__(self, kind):
        self.kind = kind
        self.home = os.environ["HOME"]
        self.runtime = os.environ["XDG_RUNTIME_DIR"]
        self.procs = []
        self.env = {k: v for k, v in os.environ.items()}
        self.env.update({
            "XDG_SESSION_TYPE": "wayland",
            "WAYLAND_DISPLAY": "wayland-0",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=%s/bus" % self.runtime,
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=%s/system_bus" % self.runtime,
        })
        if kind.startswith("gnome"):
            self.env.update({"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_DESKTOP": "gnome"})
        else:
            self.env.update({"XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_DESKTOP": "KDE",
                             "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "6",
                             # plasmashell's widgets speak to assistive tools
                             "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})

    def log(self, name):
        return open(os.path.join(self.home, name + ".log"), "ab")

    def start(self, name, argv, env=None):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log(name),
                             stderr=subprocess.STDOUT, env=env or self.env)
        self.procs.append((name, p))
        return p

    def run(self, argv):
        subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=self.log("setup"),
                       stderr=subprocess.STDOUT, timeout=60)

    def wait_for(self, what, check, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for name, p in self.procs:
                if p.poll() is not None:
                    raise SystemExit("%s ended (status %s) before %s" % (name, p.returncode, what))
            try:
                if check():
                    return
            except Exception:
                pass
            time.sleep(0.1)
        raise SystemExit("no %s after %d s" % (what, timeout))

    def owned(self, name):
        import dbus
        return dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"]).name_has_owner(name)

    def host_registered(self):
        import dbus
        b = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        w = b.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        return bool(w.Get("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered",
                          dbus_interface="org.freedesktop.DBus.Properties"))

    def up(self):
        config = os.path.join(self.home, "system-bus.conf")
        with open(config, "w") as f:
            f.write(SYSTEM_BUS_CONFIG % os.path.join(self.runtime, "system_bus"))
        # The shells need a system bus to start; nothing else answers on it.
        self.start("system-bus", ["dbus-daemon", "--config-file=" + config, "--nofork"])
        self.start("session-bus", ["dbus-daemon", "--session", "--nofork",
                                   "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]])
        self.wait_for("session bus", lambda: os.path.exists(os.path.join(self.runtime, "bus"))
                      and os.path.exists(os.path.join(self.runtime, "system_bus")), 10)
        self.start("atspi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        if self.kind.startswith("gnome"):
            self.gnome()
        else:
            self.plasma()
        # The sound server of the sounding rows, on a null sink.
        if subprocess.run(["sh", "-c", "command -v pulseaudio"], stdout=subprocess.DEVNULL).returncode == 0:
            self.start("sound-server", ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                        "--no-cpu-limit", "--log-target=stderr",
                                        "--load=module-null-sink sink_name=null",
                                        "--load=module-native-protocol-unix"])
            self.wait_for("sound server", lambda: os.path.exists(
                os.path.join(self.runtime, "pulse", "native")), 20)

    def gnome(self):
        # The user of this session has seen the shell's one-time notice
        # that there is no screen lock without GDM.
        os.makedirs(os.path.join(self.home, ".local/share/gnome-shell"), exist_ok=True)
        open(os.path.join(self.home, ".local/share/gnome-shell/lock-warning-shown"), "w").close()
        for key in (["org.gnome.shell", "enabled-extensions", "['ubuntu-appindicators@ubuntu.com']"],
                    # the screen stays on all night, unlocked
                    ["org.gnome.desktop.session", "idle-delay", "uint32 0"],
                    ["org.gnome.desktop.screensaver", "lock-enabled", "false"]):
            self.run(["gsettings", "set"] + key)
        argv = ["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "%dx%d" % SCREEN]
        if self.kind == "gnome-animated":
            argv.append("--force-animations")
        self.start("gnome-shell", argv)
        self.wait_for("GNOME Shell", lambda: self.owned("org.gnome.Shell"))
        # The session manager, with no components and no autostart, for
        # the inhibitions that the portal forwards to it.
        sessions = os.path.join(self.home, ".config/gnome-session/sessions")
        os.makedirs(sessions, exist_ok=True)
        with open(os.path.join(sessions, "dawnreel-test.session"), "w") as f:
            f.write("[GNOME Session]\nName=Dawnreel test session\nRequiredComponents=\n")
        autostart = os.path.join(self.home, "autostart")
        os.makedirs(autostart, exist_ok=True)
        self.start("gnome-session", ["gnome-session", "--session=dawnreel-test",
                                     "--autostart=" + autostart, "--disable-acceleration-check"])
        self.wait_for("notification server", lambda: self.owned("org.freedesktop.Notifications"))
        self.wait_for("session manager", lambda: self.owned("org.gnome.SessionManager"))
        self.wait_for("tray", lambda: self.owned("org.kde.StatusNotifierWatcher") and self.host_registered())

    def plasma(self):
        self.start("kwin", ["kwin_wayland", "--virtual", "--width", str(SCREEN[0]), "--height", str(SCREEN[1]),
                            "--no-lockscreen", "--socket", "wayland-0"])
        self.wait_for("KWin", lambda: os.path.exists(os.path.join(self.runtime, "wayland-0")))
        self.start("kded", ["kded6"])
        powerdevil = glob.glob("/usr/lib/*/libexec/org_kde_powerdevil")
        if powerdevil:
            self.start("powerdevil", powerdevil[:1])
        self.start("plasmashell", ["plasmashell"])
        self.wait_for("notification server", lambda: self.owned("org.freedesktop.Notifications"))
        self.wait_for("tray", lambda: self.owned("org.kde.StatusNotifierWatcher") and self.host_registered())

    def down(self):
        for name, p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def cmd_session(kind):
    session = Session(kind)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    started = time.time()
    try:
        session.up()
        client = {k: session.env[k] for k in ("XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                               "DBUS_SYSTEM_BUS_ADDRESS", "XDG_CURRENT_DESKTOP",
                                               "XDG_SESSION_DESKTOP")}
        sys.stdout.write("ready %s\n" % json.dumps({"env": client, "seconds": time.time() - started}))
        sys.stdout.flush()
        while True:
            for name, p in session.procs:
                if p.poll() is not None:
                    sys.stdout.write("ended %s %s\n" % (name, p.returncode))
                    sys.stdout.flush()
                    session.procs.remove((name, p))
                    break
            time.sleep(0.5)
    finally:
        session.down()


def main(argv):
    commands = {
        "find": cmd_find, "find-all": cmd_find_all, "press": cmd_press, "settime": cmd_settime, "frames": cmd_frames,
        "dump": cmd_dump, "tray": cmd_tray, "server": cmd_server, "gnome-shot": cmd_gnome_shot,
        "gnome-click": cmd_gnome_click, "gnome-press": cmd_gnome_press,
        "gnome-inhibitors": cmd_gnome_inhibitors, "kde-inhibitions": cmd_kde_inhibitions,
        "session": cmd_session,
    }
    if len(argv) < 2 or argv[1] not in commands:
        sys.stderr.write("usage: desktops.py %s ...\n" % "|".join(commands))
        return 2
    try:
        result = commands[argv[1]](*argv[2:])
    except SystemExit as e:
        sys.stderr.write("%s\n" % e)
        return 1
    except Exception as e:  # a D-Bus error, a service that is not there
        sys.stderr.write("%s: %s\n" % (type(e).__name__, e))
        return 1
    json.dump(result, sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
