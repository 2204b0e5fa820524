// The CD player on the desktop's media controls: the bus name
// org.mpris.MediaPlayer2.dawnreel on the session bus with the two MPRIS
// interfaces, which the keyboard's media keys, the panel's and the lock
// screen's player controls and tools such as playerctl speak.
//
// Nothing of it waits on the bus: the name is asked for asynchronously, a
// method call is answered at once and its command runs afterwards from the
// event loop, and property changes go out as signals. The state follows the
// media bar: its commands and notices, and a one-second look while the disc
// plays (nothing polls while it does not). A position that moved otherwise
// than playing moves it (a jump to another track, a seek, a play from
// another place) goes out as Seeked.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>

namespace vcl {
class TMediaPlayer;
}

class TMpris : public QObject
{
    Q_OBJECT
public:
    // The commands the desktop may run; each one runs the window's own
    // command (under the default error handler).
    struct Commands
    {
        std::function<void()> Raise;
        std::function<void()> Quit;
        std::function<void()> Play;
        std::function<void()> Pause; // the menu's pause: pauses, or resumes a paused disc
        std::function<void()> Stop;
        std::function<void()> Next;
        std::function<void()> Previous;
    };

    static constexpr const char *kBusName = "org.mpris.MediaPlayer2.dawnreel";
    static constexpr const char *kObjectPath = "/org/mpris/MediaPlayer2";

    // Registers on the session bus when one is there; without one it stays
    // idle. `desktopEntry` names the installed desktop file without ".desktop".
    TMpris(vcl::TMediaPlayer *bar, Commands commands, const QString &identity, const QString &desktopEntry,
           QObject *parent = nullptr);

    // The state as the desktop sees it.
    QString PlaybackStatus() const { return m_status; }
    QVariantMap Metadata() const { return m_metadata; }
    bool DiscOpen() const { return m_discOpen; }
    qlonglong Position() const; // microseconds into the current track, asked of the device
    QString Identity() const { return m_identity; }
    QString DesktopEntry() const { return m_desktopEntry; }

    // The desktop's requests, answered at once; the command runs from the
    // event loop afterwards.
    void Request(const QString &method);

    // Reads the device again and announces what changed.
    void Refresh();

    // A property that the desktop set goes back out with the value the
    // player keeps.
    void WriteBack(const QString &property, const QVariant &value);

    // How far the position may stray from where playing takes it before it
    // counts as a jump (the device's and the timers' own unevenness).
    static constexpr qint64 kSeekSlackUs = 750000;

private:
    void scheduleRefresh();
    void announce(const QVariantMap &changed);

    vcl::TMediaPlayer *m_bar;
    Commands m_commands;
    QString m_identity;
    QString m_desktopEntry;
    bool m_registered = false;
    QString m_status = QStringLiteral("Stopped");
    QVariantMap m_metadata;
    bool m_discOpen = false;
    QTimer m_refresh; // coalesces the refreshes after the bar's commands
    QTimer m_playing; // a look each second while the disc plays
    // Where the last look found the disc, and when.
    qint64 m_position = 0;
    int m_track = 0;
    qint64 m_trackLength = 0;
    QElapsedTimer m_since;
    bool m_jumped = false; // a command moved the position since the last look
};
