/*
 * A bar of push buttons that drives one MCI device, such as a CD, through the mci functions. A
 * press by mouse, Space key or PressButton ends in pressButton, which runs the public operation
 * and then adjusts m_usable, the set of buttons that react and are not drawn grey. Operations need
 * a successful Open first and throw otherwise. The outcome of a command or query lands in m_error,
 * which the next one overwrites, so it has to be read straight after the call it belongs to.
 * Notices from the device come back through onNotify, which returns the buttons to their stopped
 * state once the device has stopped.
 */
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/Accessibility_p.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

namespace vcl {

namespace {

// Indexed by button kind, like kGlyphNames below: the order of both has to match the bt constants,
// since the same index picks a bit in the button sets, a name and a picture.
const char *const kKindNames[TMediaPlayer::kButtonKinds] = {
    "btPlay", "btPause", "btStop", "btNext", "btPrev", "btStep", "btBack", "btRecord", "btEject"};
const char *const kGlyphNames[TMediaPlayer::kButtonKinds] = {"play", "pause", "stop",   "next", "prev",
                                                             "step", "back",  "record", "eject"};
// Indexed by m_deviceType when the device is opened, so the entries have to stay in the order of
// the device type constants.
const char *const kDeviceTypeNames[] = {"",        "AVIVideo",  "CDAudio",  "DAT",     "DigitalVideo",
                                        "MMMovie", "Other",     "Overlay",  "Scanner", "Sequencer",
                                        "VCR",     "Videodisc", "WaveAudio"};

QString number(quint32 v)
{
    return QString::number(v);
}

} // namespace

TMediaPlayer::TMediaPlayer(QWidget *parent) : QWidget(parent)
{
    const Kinds all =
        parseKinds(QStringLiteral("btPlay,btPause,btStop,btNext,btPrev,btStep,btBack,btRecord,btEject"));
    // The three sets start out full. m_usable is not among them: it is filled by Open, or copied
    // from m_enabled while automatic enabling is off.
    m_visible = m_enabled = m_colored = all;
    RegisterAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, false);
    resize(sizeHint());
}

TMediaPlayer::~TMediaPlayer()
{
    // The device is closed, not stopped: music that plays goes on.
    if (m_open && m_deviceId) {
        // An exception that left the destructor would end the program, so one from send is
        // swallowed and the device is closed all the same. Close() is not used here because it
        // would also reset the buttons and ask for a repaint of a widget that is going away.
        try {
            send(QStringLiteral("close"));
        } catch (...) {
        }
        mci::Close(m_deviceId);
        m_open = false;
        m_deviceId = 0;
    }
}

// ------------------------------------------------------------ properties

TMediaPlayer::Kinds TMediaPlayer::parseKinds(const QString &text)
{
    // Brackets, blanks around names and letter case don't matter: "[btPlay, btstop]" and
    // "btPlay,btStop" give the same set. A name that is not in kKindNames is passed over, a
    // repeated one changes nothing, and an empty text gives the empty set.
    Kinds kinds;
    const QStringList parts = QString(text)
                                  .remove(QLatin1Char('['))
                                  .remove(QLatin1Char(']'))
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString name = part.trimmed();
        for (int k = 0; k < kButtonKinds; ++k)
            if (name.compare(QLatin1String(kKindNames[k]), Qt::CaseInsensitive) == 0)
                kinds.set(size_t(k));
    }
    return kinds;
}

// Names come out in the order of the kinds, not in the order they were set: "btStop,btPlay" reads
// back as "btPlay,btStop".
QString TMediaPlayer::kindsText(Kinds kinds)
{
    QStringList names;
    for (int k = 0; k < kButtonKinds; ++k)
        if (kinds.test(size_t(k)))
            names << QLatin1String(kKindNames[k]);
    return names.join(QLatin1Char(','));
}

QString TMediaPlayer::VisibleButtons() const
{
    return kindsText(m_visible);
}
QString TMediaPlayer::EnabledButtons() const
{
    return kindsText(m_enabled);
}
QString TMediaPlayer::ColoredButtons() const
{
    return kindsText(m_colored);
}

void TMediaPlayer::SetVisibleButtons(const QString &kinds)
{
    // If the focused button has just been hidden, the focus goes to the next visible one. With
    // none visible moveFocus returns the old kind, so m_focused can name a hidden button, which is
    // why keyPressEvent tests m_visible again.
    m_visible = parseKinds(kinds);
    if (!m_visible.test(size_t(m_focused)))
        m_focused = moveFocus(m_focused, 1);
    update();
}

void TMediaPlayer::SetEnabledButtons(const QString &kinds)
{
    m_enabled = parseKinds(kinds);
    // With automatic enabling on, m_usable follows the state of the device and the new set must
    // not overwrite it.
    if (!m_autoEnable)
        m_usable = m_enabled;
    update();
}

void TMediaPlayer::SetColoredButtons(const QString &kinds)
{
    m_colored = parseKinds(kinds);
    update();
}

void TMediaPlayer::SetAutoEnable(bool v)
{
    m_autoEnable = v;
    // Switching it off falls back to the enabled set at once. Switching it on leaves m_usable as
    // it is until the next open, play, stop or close changes it.
    if (!v)
        m_usable = m_enabled;
    update();
}

// ------------------------------------------------------------ operations

void TMediaPlayer::Loaded()
{
    // A refused open throws out of here to the caller.
    if (m_autoOpen)
        Open();
}

void TMediaPlayer::checkOpen() const
{
    if (!m_open)
        throw EMCIDeviceError(SNotOpenErr);
}

quint32 TMediaPlayer::status(mci::StatusItem item, const QString &trace, std::optional<quint32> track)
{
    // The trace goes out before the query. The value starts at 0, so that is what the caller gets
    // if the query writes nothing; m_error tells whether it succeeded.
    send(trace);
    quint32 value = 0;
    m_error = mci::Status(m_deviceId, item, &value, track);
    return value;
}

mci::NotifyTarget TMediaPlayer::notifyTarget()
{
    // The device id travels with the notice, so that onNotify can tell a late one from a device
    // closed since then.
    return mci::NotifyTarget{this, [this](mci::MCIDEVICEID id, int code) { onNotify(id, code); }};
}

void TMediaPlayer::Open()
{
    if (m_open)
        Close();

    send(QStringLiteral("open"));
    mci::OpenParams params;
    params.deviceType = QLatin1String(kDeviceTypeNames[m_deviceType]);
    params.element = m_fileName;
    params.shareable = m_shareable;
    mci::MCIDEVICEID id = 0;
    const mci::MCIERROR rc = mci::Open(params, &id);
    m_error = rc;
    // Nothing about the new device has been stored at this point, so the exception leaves no
    // half-open state from it. The code itself stays in m_error.
    if (rc != mci::MMSYSERR_NOERROR) {
        const QString text = mci::GetErrorString(rc);
        throw EMCIDeviceError(text.isEmpty() ? SMCIUnknownError : text);
    }
    m_open = true;
    m_deviceId = id;
    m_from.reset();

    // The answers are recorded only: a refusal here does not fail the open.
    status(mci::MCI_STATUS_LENGTH, QStringLiteral("status length"));
    quint32 v = 0;
    send(QStringLiteral("devcaps can play"));
    m_error = mci::GetDevCaps(m_deviceId, mci::MCI_GETDEVCAPS_CAN_PLAY, &v);
    m_canPlay = v != 0;
    send(QStringLiteral("devcaps can record"));
    m_error = mci::GetDevCaps(m_deviceId, mci::MCI_GETDEVCAPS_CAN_RECORD, &v);
    m_canRecord = v != 0;
    send(QStringLiteral("devcaps can eject"));
    m_error = mci::GetDevCaps(m_deviceId, mci::MCI_GETDEVCAPS_CAN_EJECT, &v);
    m_canEject = v != 0;
    send(QStringLiteral("devcaps has video"));
    m_error = mci::GetDevCaps(m_deviceId, mci::MCI_GETDEVCAPS_HAS_VIDEO, &v);
    send(QStringLiteral("devcaps device type"));
    m_error = mci::GetDevCaps(m_deviceId, mci::MCI_GETDEVCAPS_DEVICE_TYPE, &v);

    // In TMSF a position carries its track number, which Next and Previous need. In any other
    // format they can only seek to the end or the start.
    if (m_deviceType == dtCDAudio) {
        send(QStringLiteral("set time format tmsf"));
        m_error = mci::SetTimeFormat(m_deviceId, mci::MCI_FORMAT_TMSF);
    }

    // The device may already be playing, for instance music that an earlier bar left running when
    // it was destroyed. Pause and Stop are then usable from the start. This query is also the last
    // to set m_error, so after Open it no longer holds the result of the open itself.
    const bool playing = status(mci::MCI_STATUS_MODE, QStringLiteral("status mode")) == mci::MCI_MODE_PLAY;
    usableAfterOpen(playing);
    update();
}

void TMediaPlayer::Close()
{
    // The id, not m_open, decides whether there is something to close, so a second call does
    // nothing. If the device refuses, id and state are kept and the call can be repeated.
    if (!m_deviceId)
        return;
    send(QStringLiteral("close"));
    const mci::MCIERROR rc = mci::Close(m_deviceId);
    m_error = rc;
    if (rc == mci::MMSYSERR_NOERROR) {
        m_open = false;
        m_deviceId = 0;
        m_from.reset();
        // Without automatic enabling the buttons keep showing the enabled set even with no device
        // open.
        if (m_autoEnable)
            m_usable.reset();
        update();
    }
}

void TMediaPlayer::Play()
{
    checkOpen();
    playLocked();
}

void TMediaPlayer::playLocked()
{
    // A play without a given start begins again from the start if the device stands at its end:
    // position 5000 of length 5000 rewinds, 4999 plays on. With m_from set the start is already
    // decided, so the end is not checked.
    if (m_autoRewind && !m_from) {
        const quint32 pos = status(mci::MCI_STATUS_POSITION, QStringLiteral("status position"));
        const quint32 len = status(mci::MCI_STATUS_LENGTH, QStringLiteral("status length"));
        if (pos == len)
            Rewind();
    }
    // The start counts for one play only. It is cleared before the call, so even a refused play
    // doesn't leave it behind for the next one.
    std::optional<quint32> from = m_from;
    m_from.reset();
    send(from ? QStringLiteral("play from %1").arg(*from) : QStringLiteral("play"));
    m_error = mci::Play(m_deviceId, from, {}, notifyTarget());
}

void TMediaPlayer::Stop()
{
    checkOpen();
    send(QStringLiteral("stop"));
    m_error = mci::Stop(m_deviceId);
}

void TMediaPlayer::Pause()
{
    checkOpen();
    // The same call toggles: a playing device pauses, a paused one resumes. If it refuses to
    // resume, it is started with an ordinary play instead. In other modes nothing happens.
    if (status(mci::MCI_STATUS_MODE, QStringLiteral("status mode")) == mci::MCI_MODE_PLAY) {
        send(QStringLiteral("pause"));
        m_error = mci::Pause(m_deviceId);
        return;
    }
    if (status(mci::MCI_STATUS_MODE, QStringLiteral("status mode")) == mci::MCI_MODE_PAUSE) {
        send(QStringLiteral("resume"));
        m_error = mci::Resume(m_deviceId, notifyTarget());
        if (m_error != mci::MMSYSERR_NOERROR)
            playLocked();
    }
}

// Next and previous end alike: a playing disc plays on from the target,
// a standing one is sought there.
void TMediaPlayer::goToTrackStart(quint32 target)
{
    // The target is passed through m_from, which also keeps playLocked from rewinding first.
    // m_nextPlayed tells pressButton whether the disc is playing afterwards; on the seek path it
    // keeps the false that Next or Previous gave it.
    if (status(mci::MCI_STATUS_MODE, QStringLiteral("status mode")) == mci::MCI_MODE_PLAY) {
        m_from = target;
        playLocked();
        // A refused play (no sound output) leaves the disc standing.
        m_nextPlayed = m_error == mci::MMSYSERR_NOERROR;
        if (m_nextPlayed)
            usableAfterPlay();
        return;
    }
    send(QStringLiteral("seek %1").arg(number(target)));
    m_error = mci::Seek(m_deviceId, target);
}

void TMediaPlayer::Next()
{
    checkOpen();
    m_nextPlayed = false;
    if (status(mci::MCI_STATUS_TIME_FORMAT, QStringLiteral("status time format")) != mci::MCI_FORMAT_TMSF) {
        send(QStringLiteral("seek end"));
        m_error = mci::SeekToEnd(m_deviceId);
        return;
    }
    const quint32 t = mci::TmsfTrack(status(mci::MCI_STATUS_POSITION, QStringLiteral("status position")));
    const quint32 n = status(mci::MCI_STATUS_NUMBER_OF_TRACKS, QStringLiteral("status tracks"));
    // The last track has no successor, so its own start is the target: on a disc of 12 tracks, 4
    // leads to 5 and 12 to the start of 12.
    const quint32 k = t == n ? t : t + 1;
    const quint32 target =
        status(mci::MCI_STATUS_POSITION, QStringLiteral("status position track %1").arg(k), k);
    goToTrackStart(target);
}

void TMediaPlayer::Previous()
{
    checkOpen();
    m_nextPlayed = false;
    if (status(mci::MCI_STATUS_TIME_FORMAT, QStringLiteral("status time format")) != mci::MCI_FORMAT_TMSF) {
        send(QStringLiteral("seek start"));
        m_error = mci::SeekToStart(m_deviceId);
        return;
    }
    const quint32 c = status(mci::MCI_STATUS_POSITION, QStringLiteral("status position"));
    const quint32 t = mci::TmsfTrack(c);
    const quint32 s = status(mci::MCI_STATUS_POSITION, QStringLiteral("status position track %1").arg(t), t);
    quint32 target = s;
    // Within the first second of a track the step goes to the track before, later on to the start
    // of the current one. Frames are ignored: if track 3 starts at 0:00, then 0:00 and 40 frames
    // leads to track 2, but 0:07 back to the start of 3. Track 1 has none before it and goes to
    // its own start.
    if (t != 1 && mci::TmsfMinute(c) == mci::TmsfMinute(s) && mci::TmsfSecond(c) == mci::TmsfSecond(s))
        target =
            status(mci::MCI_STATUS_POSITION, QStringLiteral("status position track %1").arg(t - 1), t - 1);
    goToTrackStart(target);
}

void TMediaPlayer::Eject()
{
    checkOpen();
    // A device that can't eject is left alone without an error, and m_error keeps its earlier
    // value.
    if (!m_canEject)
        return;
    send(QStringLiteral("set door open"));
    m_error = mci::SetDoorOpen(m_deviceId);
}

void TMediaPlayer::SetPosition(int tmsf)
{
    checkOpen();
    // The number is read in the device's current time format. The usable buttons are not touched.
    send(QStringLiteral("seek %1").arg(number(quint32(tmsf))));
    m_error = mci::Seek(m_deviceId, quint32(tmsf));
}

void TMediaPlayer::Rewind()
{
    checkOpen();
    send(QStringLiteral("seek start"));
    mci::SeekToStart(m_deviceId); // its result is not recorded
}

// ------------------------------------------------------------ queries

TMediaPlayer::TMPModes TMediaPlayer::Mode()
{
    checkOpen();
    const quint32 m = status(mci::MCI_STATUS_MODE, QStringLiteral("status mode"));
    // The conversion relies on TMPModes listing the modes in the order of the MCI codes, starting
    // at MCI_MODE_NOT_READY: that code gives 0, the one after it 1. Values outside the range count
    // as not ready.
    if (m < mci::MCI_MODE_NOT_READY || m > mci::MCI_MODE_OPEN)
        return mpNotReady;
    return TMPModes(m - mci::MCI_MODE_NOT_READY);
}

int TMediaPlayer::Position()
{
    checkOpen();
    return int(status(mci::MCI_STATUS_POSITION, QStringLiteral("status position")));
}

int TMediaPlayer::Length()
{
    checkOpen();
    return int(status(mci::MCI_STATUS_LENGTH, QStringLiteral("status length")));
}

int TMediaPlayer::TrackPosition(int track)
{
    checkOpen();
    return int(status(mci::MCI_STATUS_POSITION, QStringLiteral("status position track %1").arg(track),
                      quint32(track)));
}

// ------------------------------------------------------------ notices

void TMediaPlayer::onNotify(mci::MCIDEVICEID id, int code)
{
    // The signal goes out first, and its receivers may close or reopen the device; that is why the
    // block below checks m_open and the id again.
    if (m_open && id == m_deviceId)
        emit notified(code);
    // The mode decides, not the notice's code: a notice that arrives while the device is playing
    // again leaves the buttons alone. The lambda holds its arguments by reference, so it has to
    // run before Dispatch returns.
    Application()->Dispatch([&] {
        if (!m_open || id != m_deviceId || !m_autoEnable)
            return;
        if (status(mci::MCI_STATUS_MODE, QStringLiteral("status mode")) == mci::MCI_MODE_STOP) {
            usableAfterStop();
            update();
        }
    });
}

// ------------------------------------------------------------ buttons

void TMediaPlayer::usableAfterOpen(bool playing)
{
    if (!m_autoEnable)
        return;
    // Built up from nothing, so Pause, Stop, Step and Back are grey after opening; a device that
    // already plays then gets Pause and Stop in place of Play.
    m_usable.reset();
    m_usable.set(btPlay, m_canPlay);
    m_usable.set(btNext);
    m_usable.set(btPrev);
    m_usable.set(btEject, m_canEject);
    m_usable.set(btRecord, m_canRecord);
    if (playing)
        usableAfterPlay();
}

void TMediaPlayer::usableAfterPlay()
{
    if (!m_autoEnable)
        return;
    // Only these three change. Pausing doesn't alter the set, so Pause stays usable and a second
    // press can resume.
    m_usable.reset(btPlay);
    m_usable.set(btPause);
    m_usable.set(btStop);
    update();
}

void TMediaPlayer::usableAfterStop()
{
    if (!m_autoEnable)
        return;
    m_usable.set(btPlay);
    m_usable.reset(btPause);
    m_usable.reset(btStop);
    update();
}

const char *TMediaPlayer::ButtonKindName(int kind)
{
    return kind >= 0 && kind < kButtonKinds ? kGlyphNames[kind] : "";
}

bool TMediaPlayer::ButtonUsable(int kind) const
{
    // The check shared by mouse, keyboard, PressButton and drawing. A kind out of range is simply
    // not usable.
    return kind >= 0 && kind < kButtonKinds && m_usable.test(size_t(kind));
}

QRect TMediaPlayer::ButtonRect(int kind) const
{
    // A hidden button has an empty rectangle, which the callers take as "not there". The test also
    // guarantees a count of at least one for the division below.
    if (kind < 0 || kind >= kButtonKinds || !m_visible.test(size_t(kind)))
        return QRect();
    const int count = int(m_visible.count());
    // Neighbours share their border line; the buttons fill the bar's width.
    const int w = (width() - 1) / count + 1;
    int index = 0;
    for (int k = 0; k < kind; ++k)
        if (m_visible.test(size_t(k)))
            ++index;
    return QRect(index * (w - 1), 0, w, height());
}

int TMediaPlayer::buttonAt(const QPoint &pos) const
{
    // The shared border line belongs to the left one of two neighbours, since the first hit wins.
    for (int k = 0; k < kButtonKinds; ++k)
        if (ButtonRect(k).contains(pos))
            return k;
    return -1;
}

int TMediaPlayer::moveFocus(int from, int step) const
{
    // Wraps round at both ends and stops on grey buttons too; only hidden ones are skipped. Adding
    // kButtonKinds keeps the remainder from going negative: one step left of 0 is (0 - 1 + 9) % 9
    // = 8. The last round comes back to the starting kind itself.
    if (m_visible.none())
        return from;
    int k = from;
    for (int i = 0; i < kButtonKinds; ++i) {
        k = (k + step + kButtonKinds) % kButtonKinds;
        if (m_visible.test(size_t(k)))
            return k;
    }
    return from;
}

void TMediaPlayer::PressButton(int kind)
{
    // pressButton makes no checks of its own, so a hidden or grey button has to be turned away
    // here.
    if (ButtonUsable(kind) && !ButtonRect(kind).isEmpty())
        pressButton(kind);
}

void TMediaPlayer::pressButton(int kind)
{
    Application()->Dispatch([&] {
        switch (kind) {
        case btPlay:
            Play();
            // A refused play does not claim to play; its failure notice follows.
            if (m_error == mci::MMSYSERR_NOERROR)
                usableAfterPlay();
            break;
        case btPause:
            Pause();
            break;
        case btStop:
            Stop();
            usableAfterStop();
            break;
        case btNext:
            Next();
            // Without a play from the new track the disc was only sought, or the play was refused,
            // so the buttons go to the stopped state.
            if (!m_nextPlayed)
                usableAfterStop();
            break;
        case btPrev:
            Previous();
            if (!m_nextPlayed)
                usableAfterStop();
            break;
        case btEject:
            Eject();
            usableAfterStop();
            break;
        default: // step, back and record do nothing for a CD
            break;
        }
    });
    update();
}

void TMediaPlayer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int k = buttonAt(event->position().toPoint());
    if (k < 0 || !ButtonUsable(k))
        return; // a grey button ignores the press
    // The press only marks the button; the command runs on release, so the user can still drag off
    // it.
    m_pressed = k;
    m_pressedInside = true;
    update();
}

void TMediaPlayer::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed < 0)
        return;
    const bool inside = ButtonRect(m_pressed).contains(event->position().toPoint());
    // Repaints only when the pointer crosses the button's edge, not on every move.
    if (inside != m_pressedInside) {
        m_pressedInside = inside;
        update();
    }
}

void TMediaPlayer::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_pressed < 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const int k = m_pressed;
    // Cleared before the command runs, so that the button is no longer held whatever the command
    // sets off. Usability is tested again because a notice may have turned the button grey while
    // it was held.
    m_pressed = -1;
    update();
    if (ButtonRect(k).contains(event->position().toPoint()) && ButtonUsable(k))
        pressButton(k);
}

void TMediaPlayer::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        m_focused = moveFocus(m_focused, event->key() == Qt::Key_Left ? -1 : 1);
        update();
        return;
    case Qt::Key_Space:
        // Auto-repeat is ignored, so holding the key down presses once. Besides being visible and
        // usable, the button has to be in the enabled set.
        if (!event->isAutoRepeat() && m_visible.test(size_t(m_focused)) && ButtonUsable(m_focused)
            && m_enabled.test(size_t(m_focused)))
            pressButton(m_focused);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TMediaPlayer::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void TMediaPlayer::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // A button still held is let go without its command; the release that follows then finds
    // nothing pressed.
    m_pressed = -1;
    update();
}

bool TMediaPlayer::event(QEvent *event)
{
    // The buttons carry pictures only, so the hint also serves as the bar's accessible name.
    // Clearing the hint leaves the last name in place.
    if (event->type() == QEvent::ToolTipChange && !toolTip().isEmpty())
        setAccessibleName(toolTip());
    return QWidget::event(event);
}

// ------------------------------------------------------------ drawing

void TMediaPlayer::drawButton(QPainter &p, int kind, const QRect &r, bool down)
{
    // A classic raised button face, sunk while held down.
    const QBrush face = palette().brush(QPalette::Button);
    qDrawWinButton(&p, r, palette(), down, &face);

    const bool usable = ButtonUsable(kind);
    // Grey wins over the colour setting: an unusable Play button uses play_grey.png even if it is
    // in the coloured set.
    const char *variant = !usable ? "grey" : (m_colored.test(size_t(kind)) ? "colour" : "plain");
    const QString file = QStringLiteral(":/resources/mediabar/%1_%2.png")
                             .arg(QLatin1String(kGlyphNames[kind]), QLatin1String(variant));
    QRect glyph(0, 0, 21, 16);
    glyph.moveCenter(r.center());
    if (down)
        glyph.translate(1, 1);
    // Every picture is built in (a test makes sure of it), each also drawn
    // for screens at scale 2 ("@2x"), where it replaces the picture doubled.
    QPixmap pm;
    bool loaded = false;
    if (p.device() && p.device()->devicePixelRatioF() > 1) {
        loaded = pm.load(QString(file).replace(QLatin1String(".png"), QLatin1String("@2x.png")));
        // The ratio makes a picture of 42 by 32 pixels count as 21 by 16, the size of the glyph
        // area. Without it the cap below would still fit it, but at the wrong scale for a smaller
        // picture.
        if (loaded)
            pm.setDevicePixelRatio(2);
    }
    if (!loaded)
        loaded = pm.load(file);
    if (loaded) {
        // A picture larger than 21 by 16 is scaled into that size; a smaller one keeps its own and
        // is centred.
        QRect target(QPoint(0, 0), pm.deviceIndependentSize().toSize().boundedTo(QSize(21, 16)));
        target.moveCenter(glyph.center());
        p.drawPixmap(target, pm);
    } else {
        qWarning("The media bar's picture %s is missing", qPrintable(file));
    }
    if (hasFocus() && kind == m_focused) {
        QStyleOptionFocusRect f;
        f.initFrom(this);
        f.rect = r.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &f, &p, this);
    }
}

void TMediaPlayer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    for (int k = 0; k < kButtonKinds; ++k) {
        const QRect r = ButtonRect(k);
        // Drawn sunk only while the pointer is over the held button, so dragging off shows that a
        // release will do nothing.
        if (!r.isEmpty())
            drawButton(p, k, r, k == m_pressed && m_pressedInside);
    }
}

} // namespace vcl
