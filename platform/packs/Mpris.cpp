/*
 * Shows the CD player to the desktop over the session bus and carries the desktop's commands back.
 * Two adaptors, children of TMpris, answer the D-Bus calls; their commands pass through Request,
 * which runs them later from the event loop. Refresh reads the device, compares it with the state
 * of the last refresh and sends out the differences, with a Seeked signal when the position
 * jumped. It is set off by commands and notifications of the media player, by Request and by a
 * one-second timer while a disc plays. Without a bus the state is still kept, but nothing is sent.
 */
#include "platform/packs/Mpris.h"

#include "platform/mci/Mci.h"
#include "platform/sys/SessionBus.h"
#include "platform/vcl/MPlayer.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QStringList>

#include <utility>

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
constexpr quint32 kDoNotQueue = 4; // DBUS_NAME_FLAG_DO_NOT_QUEUE

// A length or a position in the device's time format, in microseconds. MSF
// and TMSF lengths are packed minutes, seconds and frames (75 a second).
qint64 micros(quint32 format, quint32 value)
{
    switch (format) {
    case mci::MCI_FORMAT_MSF:
    case mci::MCI_FORMAT_TMSF:
        // Minutes are in the low byte, then seconds, then frames. 3 minutes, 2 seconds and 15
        // frames make 182 * 75 + 15 = 13665 frames, or 182200000 microseconds. Multiplying before
        // dividing keeps the part of a second, and qint64 has room for the product.
        return ((qint64(value & 0xFF) * 60 + ((value >> 8) & 0xFF)) * 75 + ((value >> 16) & 0xFF)) * 1000000
               / 75;
    case mci::MCI_FORMAT_FRAMES:
        return qint64(value) * 1000000 / 75;
    default:
        return qint64(value) * 1000;
    }
}

QVariant trackId(int track)
{
    // The value has to travel as a D-Bus object path, not as a string. Track 0 stands for no track
    // and gets the path that MPRIS reserves for that.
    return QVariant::fromValue(
        QDBusObjectPath(track > 0 ? QStringLiteral("/io/github/quellmore/Dawnreel/Track/%1").arg(track)
                                  : QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")));
}

} // namespace

// org.mpris.MediaPlayer2: the application.
class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool Fullscreen READ Fullscreen)
    Q_PROPERTY(bool CanSetFullscreen READ CanSetFullscreen)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ None)
    Q_PROPERTY(QStringList SupportedMimeTypes READ None)
public:
    // The parent passed to the base class owns the adaptor and deletes it, so the plain pointer m
    // needs no clean-up.
    explicit MprisRootAdaptor(TMpris *mpris) : QDBusAbstractAdaptor(mpris), m(mpris) {}
    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool Fullscreen() const { return false; }
    bool CanSetFullscreen() const { return false; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return m->Identity(); }
    QString DesktopEntry() const { return m->DesktopEntry(); }
    // One getter serves both list properties; they are empty because OpenUri opens nothing.
    QStringList None() const { return {}; }

public slots:
    // The text has to match a name that TMpris::Request compares with; an unknown one runs no
    // command.
    void Raise() { m->Request(QStringLiteral("Raise")); }
    void Quit() { m->Request(QStringLiteral("Quit")); }

private:
    TMpris *m;
};

// org.mpris.MediaPlayer2.Player: the CD player.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QString LoopStatus READ LoopStatus WRITE SetLoopStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool Shuffle READ Shuffle WRITE SetShuffle)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ DiscOpen)
    Q_PROPERTY(bool CanGoPrevious READ DiscOpen)
    Q_PROPERTY(bool CanPlay READ DiscOpen)
    Q_PROPERTY(bool CanPause READ DiscOpen)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    explicit MprisPlayerAdaptor(TMpris *mpris) : QDBusAbstractAdaptor(mpris), m(mpris) {}
    QString PlaybackStatus() const { return m->PlaybackStatus(); }
    QString LoopStatus() const { return QStringLiteral("None"); }
    // Also read for MinimumRate and MaximumRate, which tells the desktop that no other speed can
    // be had.
    double Rate() const { return 1.0; }
    bool Shuffle() const { return false; }
    double Volume() const { return 1.0; }
    // The desktop may set these (the player is controllable), and each
    // setting is taken: the CD plays its tracks in order, once, at their
    // speed and at the volume the window's own controls give it. What the
    // player keeps goes back out as a change, so that the desktop's control
    // shows it again. A rate of 0 pauses, as the interface asks.
    void SetLoopStatus(const QString &) { m->WriteBack(QStringLiteral("LoopStatus"), LoopStatus()); }
    void SetShuffle(bool) { m->WriteBack(QStringLiteral("Shuffle"), Shuffle()); }
    void SetVolume(double) { m->WriteBack(QStringLiteral("Volume"), Volume()); }
    void SetRate(double rate)
    {
        if (rate == 0.0)
            m->Request(QStringLiteral("Pause"));
        m->WriteBack(QStringLiteral("Rate"), Rate());
    }
    QVariantMap Metadata() const { return m->Metadata(); }
    // Asks the device at each read, so the answer is current even between two refreshes.
    qlonglong Position() const { return m->Position(); }
    // Stands behind four properties, CanPlay, CanPause, CanGoNext and CanGoPrevious; Refresh has
    // to announce the same four when the disc comes or goes.
    bool DiscOpen() const { return m->DiscOpen(); }
    bool CanSeek() const { return false; }
    bool CanControl() const { return true; }

public slots:
    void Play() { m->Request(QStringLiteral("Play")); }
    void Pause() { m->Request(QStringLiteral("Pause")); }
    void PlayPause() { m->Request(QStringLiteral("PlayPause")); }
    void Stop() { m->Request(QStringLiteral("Stop")); }
    void Next() { m->Request(QStringLiteral("Next")); }
    void Previous() { m->Request(QStringLiteral("Previous")); }
    // The CD player does not seek from the desktop.
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath &, qlonglong) {}
    void OpenUri(const QString &) {}

signals:
    // Declared so that the interface lists the signal; Refresh sends it as a D-Bus message of the
    // same name.
    void Seeked(qlonglong position);

private:
    TMpris *m;
};

TMpris::TMpris(vcl::TMediaPlayer *bar, Commands commands, const QString &identity,
               const QString &desktopEntry, QObject *parent)
    : QObject(parent), m_bar(bar), m_commands(std::move(commands)), m_identity(identity),
      m_desktopEntry(desktopEntry)
{
    // The same metadata as Refresh makes without a disc, so a first refresh with no disc finds no
    // change to announce.
    m_metadata.insert(QStringLiteral("mpris:trackid"), trackId(0));
    // With a single shot of 0 ms, a burst of commands ends in one refresh once the event loop is
    // reached again.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(0);
    connect(&m_refresh, &QTimer::timeout, this, [this] { Refresh(); });
    // Started and stopped by Refresh. A disc that plays on into its next track needs no command
    // for it, so the device is looked at each second.
    m_playing.setInterval(1000);
    connect(&m_playing, &QTimer::timeout, this, [this] { Refresh(); });
    connect(bar, &vcl::TMediaPlayer::commandSent, this, [this](const QString &command) {
        if (command.startsWith(QLatin1String("status")))
            return;
        // A play from a place and a seek move the position: the desktop
        // hears where to.
        if (command.startsWith(QLatin1String("play from")) || command.startsWith(QLatin1String("seek")))
            m_jumped = true;
        scheduleRefresh();
    });
    connect(bar, &vcl::TMediaPlayer::notified, this, [this](int) { scheduleRefresh(); });

    if (!sys::SessionBusReachable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Both adaptors must exist before registerObject, which exports those it finds on the object.
    // Being children of TMpris, they need no pointer kept here.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this))
        return;
    // Asked for without waiting; a name held by another program leaves the
    // player unreachable, and nothing else changes.
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << QString::fromLatin1(kBusName) << kDoNotQueue;
    bus.asyncCall(request);
    // Says that the object is exported, not that the bus name was granted: the reply to the
    // request is not looked at.
    m_registered = true;
    // Publishes a disc that is already open, since the stored state starts out as no disc.
    scheduleRefresh();
}

void TMpris::scheduleRefresh()
{
    if (!m_refresh.isActive())
        m_refresh.start();
}

void TMpris::Request(const QString &method)
{
    // Answered now; run from the event loop, as a click is.
    QTimer::singleShot(0, this, [this, method] {
        // The stored status may be up to a second old or more, and the choice below depends on it:
        // Play does nothing while playing, and PlayPause starts a stopped disc but uses the pause
        // command on a playing or paused one.
        Refresh();
        const bool playing = m_status == QLatin1String("Playing");
        const bool paused = m_status == QLatin1String("Paused");
        const std::function<void()> *command = nullptr;
        if (method == QLatin1String("Raise"))
            command = &m_commands.Raise;
        else if (method == QLatin1String("Quit"))
            command = &m_commands.Quit;
        else if (method == QLatin1String("Play"))
            command = playing ? nullptr : &m_commands.Play;
        else if (method == QLatin1String("Pause"))
            command = paused ? nullptr : &m_commands.Pause; // the menu's pause would resume
        else if (method == QLatin1String("PlayPause"))
            command = playing || paused ? &m_commands.Pause : &m_commands.Play;
        else if (method == QLatin1String("Stop"))
            command = &m_commands.Stop;
        else if (method == QLatin1String("Next"))
            command = &m_commands.Next;
        else if (method == QLatin1String("Previous"))
            command = &m_commands.Previous;
        // Null means that the state calls for nothing. An empty std::function is skipped too,
        // since calling it would throw.
        if (command && *command)
            (*command)();
        scheduleRefresh();
    });
}

// Sends the value without comparing it with anything, because the player's own state has not
// changed while the desktop's control has. A Volume set to 0.3 is answered with 1.0.
void TMpris::WriteBack(const QString &property, const QVariant &value)
{
    // After the answer to the setting.
    QTimer::singleShot(0, this, [this, property, value] { announce({{property, value}}); });
}

qlonglong TMpris::Position() const
{
    const auto id = mci::MCIDEVICEID(m_bar->DeviceID());
    quint32 format = 0, position = 0, track = 0, start = 0;
    if (!id || mci::Status(id, mci::MCI_STATUS_TIME_FORMAT, &format) != mci::MMSYSERR_NOERROR
        || mci::Status(id, mci::MCI_STATUS_POSITION, &position) != mci::MMSYSERR_NOERROR)
        return 0;
    // TMSF holds the track in its low byte, and shifting it out leaves plain MSF. Track 5 at 1:30
    // becomes minute 1, second 30, or 90000000 microseconds.
    if (format == mci::MCI_FORMAT_TMSF) // minutes, seconds and frames into the track
        return micros(mci::MCI_FORMAT_MSF, position >> 8);
    // The other formats count from the start of the disc, so the start of the current track is
    // needed as well.
    if (mci::Status(id, mci::MCI_STATUS_CURRENT_TRACK, &track) != mci::MMSYSERR_NOERROR
        || mci::Status(id, mci::MCI_STATUS_POSITION, &start, track) != mci::MMSYSERR_NOERROR)
        return 0;
    // Both values are converted first, because packed MSF numbers can't be subtracted. In
    // milliseconds, 250000 less a start of 200000 gives 50000000 microseconds. A position before
    // the track's start counts as 0.
    return std::max<qint64>(0, micros(format, position) - micros(format, start));
}

void TMpris::Refresh()
{
    const auto id = mci::MCIDEVICEID(m_bar->DeviceID());
    quint32 mode = 0, track = 0, format = 0, length = 0;
    // A disc counts as open only if the device answers both questions and names a track; one
    // failed query makes the whole state Stopped without a track.
    const bool open = id && mci::Status(id, mci::MCI_STATUS_MODE, &mode) == mci::MMSYSERR_NOERROR
                      && mci::Status(id, mci::MCI_STATUS_CURRENT_TRACK, &track) == mci::MMSYSERR_NOERROR
                      && track > 0;
    const QString status = !open                         ? QStringLiteral("Stopped")
                           : mode == mci::MCI_MODE_PLAY  ? QStringLiteral("Playing")
                           : mode == mci::MCI_MODE_PAUSE ? QStringLiteral("Paused")
                                                         : QStringLiteral("Stopped");
    QVariantMap metadata;
    metadata.insert(QStringLiteral("mpris:trackid"), trackId(open ? int(track) : 0));
    if (open) {
        metadata.insert(QStringLiteral("xesam:title"), QStringLiteral("Track %1").arg(track));
        metadata.insert(QStringLiteral("xesam:trackNumber"), int(track));
        // A length that can't be read is left out, and m_trackLength then becomes 0.
        if (mci::Status(id, mci::MCI_STATUS_TIME_FORMAT, &format) == mci::MMSYSERR_NOERROR
            && mci::Status(id, mci::MCI_STATUS_LENGTH, &length, track) == mci::MMSYSERR_NOERROR)
            metadata.insert(QStringLiteral("mpris:length"), qlonglong(micros(format, length)));
        const QString album = mci::DiscTitle(id);
        if (!album.isEmpty())
            metadata.insert(QStringLiteral("xesam:album"), album);
    }

    // The position, and whether it moved otherwise than playing moves it:
    // from where it stood, on by the time gone while the disc played (into
    // the next track when it played on across the track's end).
    const qint64 position = open ? Position() : 0;
    const qint64 gone = m_since.isValid() ? m_since.nsecsElapsed() / 1000 : 0;
    // The flag is cleared even without a disc, so that an old jump is not reported for the next
    // one.
    bool seeked = std::exchange(m_jumped, false) && open;
    // Positions can be compared only if a disc was open at the last refresh too; a disc just
    // opened is no seek.
    if (open && m_discOpen && !seeked) {
        // Playing at either end of the interval is enough, as the disc may have been paused or
        // resumed in between.
        const bool moving = status == QLatin1String("Playing") || m_status == QLatin1String("Playing");
        qint64 at = position;
        // Measures the new position from the start of the old track. From 199.5 s in a track of
        // 200 s to 0.5 s in the next, at is 200.5 s, just what one second of playing gives. Any
        // other track gets a value below the lower limit and so counts as a seek.
        if (m_track >= 1 && int(track) == m_track + 1 && moving)
            at += m_trackLength;
        else if (int(track) != m_track)
            at = -kSeekSlackUs * 2; // another track, not the next one played into
        // The time gone widens only the upper limit, because the disc may have stood still for
        // part of it. A disc that is not moving has to stay within the slack on both sides.
        seeked = at < m_position - kSeekSlackUs || at > m_position + (moving ? gone : 0) + kSeekSlackUs;
    }
    // Must follow the test above, which still needs the values of the last refresh.
    m_position = position;
    m_track = open ? int(track) : 0;
    m_trackLength = metadata.value(QStringLiteral("mpris:length")).toLongLong();
    m_since.start();

    QVariantMap changed;
    if (status != m_status)
        changed.insert(QStringLiteral("PlaybackStatus"), status);
    if (metadata != m_metadata)
        changed.insert(QStringLiteral("Metadata"), metadata);
    if (open != m_discOpen) {
        for (const char *name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
            changed.insert(QString::fromLatin1(name), open);
    }
    // Stored only now, as the seek test and the comparisons need the old values, but before the
    // signals go out.
    m_status = status;
    m_metadata = metadata;
    m_discOpen = open;
    if (status == QLatin1String("Playing")) {
        // Starting a running timer would begin its second again, and frequent refreshes could then
        // hold back the tick.
        if (!m_playing.isActive())
            m_playing.start();
    } else {
        m_playing.stop();
    }
    if (!changed.isEmpty())
        announce(changed);
    // Sent after the property changes, so a new track is known before its position. This signal
    // does not pass through announce and needs its own check of m_registered.
    if (seeked && m_registered) {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), kPlayerInterface,
                                                         QStringLiteral("Seeked"));
        signal << qlonglong(position);
        QDBusConnection::sessionBus().send(signal);
    }
}

void TMpris::announce(const QVariantMap &changed)
{
    if (!m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The order is fixed by the standard signal: the interface, the changed properties with their
    // values, then the names of properties changed without a value, of which there are none.
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

#include "Mpris.moc"
