// Whether the desktop has a notification area now, learnt without waiting:
// a StatusNotifierItem host on the session bus (its watcher's name, watched
// asynchronously, and the hosts' own names) or, on X11, an XEmbed system
// tray (the owner of the screen's tray selection, which Qt's X11 plugin
// tracks). `changed` tells when either comes or goes, so that the tray icon
// can be put in place once a panel starts after the program, as it does
// when the program is started at login, and so that a window hidden in a
// panel that ended (a plasmashell crashed while kded, the watcher, lives) is
// brought back.
//
// A signal of the watcher's is only a reason to ask again: any program on
// the bus may send one.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QDBusMessage;
class QDBusServiceWatcher;
class QScreen;

namespace packs {

class TTrayHost : public QObject
{
    Q_OBJECT
public:
    // The one watch of the program, made on first use.
    static TTrayHost *Instance();

    // A notification area of either kind is there now.
    bool Available() const;
    // A StatusNotifierItem host is there (its watcher runs and a host has
    // registered with it): an icon made now is exported over D-Bus.
    bool StatusNotifierHost() const { return m_sniHost; }
    // An XEmbed tray on the X11 display.
    bool XEmbedTray() const { return m_xembed; }

signals:
    // The answer of Available changed, or the StatusNotifierItem host was
    // replaced by another (an icon registered with the old one is gone).
    void changed();

private:
    TTrayHost();
    void watchSessionBus();
    void askWatcher();
    void listHosts();
    void setHosts(const QStringList &names);
    void setSniHost(bool replaced = false);
    void readXEmbedTray();

private slots:
    void hostsChanged(const QDBusMessage &message);
    void xembedTrayChanged(QScreen *screen);

private:
    QDBusServiceWatcher *m_watch = nullptr;
    QDBusServiceWatcher *m_hostWatch = nullptr; // the hosts' names, while they live
    QString m_owner;     // the watcher's unique name on the bus, empty when gone
    quint64 m_asked = 0; // the questions put to the watcher, newest last
    quint64 m_listed = 0; // the looks at the hosts' names, newest last
    bool m_watcherSaysHost = false; // its IsStatusNotifierHostRegistered
    QStringList m_hosts;            // the hosts' names on the bus now
    bool m_hostsSeen = false;       // a host of a name of its kind was there with this watcher
    bool m_sniHost = false;
    bool m_xembed = false;
};

} // namespace packs
