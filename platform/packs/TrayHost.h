// Whether the desktop has a notification area now, learnt without waiting:
// a StatusNotifierItem host on the session bus (its watcher's name, watched
// asynchronously) or, on X11, an XEmbed system tray (the owner of the
// screen's tray selection, which Qt's X11 plugin tracks). `changed` tells
// when either comes or goes, so that the tray icon can be put in place once
// a panel starts after the program, as it does when the program is started
// at login.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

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

    // For tests on a display without a desktop: what Available answers
    // (std::nullopt watches the desktop again). Emits `changed`.
    static void SetAvailableForTesting(std::optional<bool> available);

signals:
    // The answer of Available changed, or the StatusNotifierItem host was
    // replaced by another (an icon registered with the old one is gone).
    void changed();

private:
    TTrayHost();
    void watchSessionBus();
    void askWatcher();
    void setSniHost(bool present, bool replaced);
    void readXEmbedTray();

private slots:
    void hostRegistered(const QDBusMessage &message);
    void xembedTrayChanged(QScreen *screen);

private:
    QDBusServiceWatcher *m_watch = nullptr;
    QString m_owner;     // the watcher's unique name on the bus, empty when gone
    quint64 m_asked = 0; // the questions put to the watcher, newest last
    bool m_sniHost = false;
    bool m_xembed = false;
};

} // namespace packs
