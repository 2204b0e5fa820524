// The media bar: a row of media buttons that drives the CD audio device, and
// the ten device operations that the window's commands use.
//
// Trace: every command the bar sends to the device is announced first by
// commandSent(), in order, with one of these texts:
//   "open", "close", "play", "play from <v>", "stop", "pause", "resume",
//   "seek <v>", "seek start", "seek end", "set time format tmsf",
//   "set door open", "status mode", "status position", "status length",
//   "status tracks", "status time format", "status position track <n>",
//   "devcaps can play", "devcaps can record", "devcaps can eject",
//   "devcaps has video", "devcaps device type"
// where <v> is the position value in decimal.
#pragma once

#include "platform/mci/Mci.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclTexts.h"

#include <QWidget>

#include <bitset>
#include <optional>

namespace vcl {

// The device refused to open, or an operation found no open device.
class EMCIDeviceError : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EMCIDeviceError"); }
    QString Failure() const override { return texts::CdDeviceNotOpened; }
};

inline const QString &SNotOpenErr = texts::NotOpen;
inline const QString &SMCIUnknownError = texts::UnknownError;

class TMediaPlayer : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool AutoOpen READ AutoOpen WRITE SetAutoOpen)
    Q_PROPERTY(bool AutoEnable READ AutoEnable WRITE SetAutoEnable)
    Q_PROPERTY(bool AutoRewind READ AutoRewind WRITE SetAutoRewind)
    Q_PROPERTY(TMPDeviceTypes DeviceType READ DeviceType WRITE SetDeviceType)
    Q_PROPERTY(bool Shareable READ Shareable WRITE SetShareable)
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(QString VisibleButtons READ VisibleButtons WRITE SetVisibleButtons)
    Q_PROPERTY(QString EnabledButtons READ EnabledButtons WRITE SetEnabledButtons)
    Q_PROPERTY(QString ColoredButtons READ ColoredButtons WRITE SetColoredButtons)

public:
    enum TMPDeviceTypes {
        dtAutoSelect,
        dtAVIVideo,
        dtCDAudio,
        dtDAT,
        dtDigitalVideo,
        dtMMMovie,
        dtOther,
        dtOverlay,
        dtScanner,
        dtSequencer,
        dtVCR,
        dtVideodisc,
        dtWaveAudio
    };
    Q_ENUM(TMPDeviceTypes)
    enum TMPBtnType { btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject };
    Q_ENUM(TMPBtnType)
    enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };
    Q_ENUM(TMPModes)
    enum TMPTimeFormats {
        tfMilliseconds,
        tfHMS,
        tfMSF,
        tfFrames,
        tfSMPTE24,
        tfSMPTE25,
        tfSMPTE30,
        tfSMPTE30Drop,
        tfBytes,
        tfSamples,
        tfTMSF
    };
    Q_ENUM(TMPTimeFormats)
    static constexpr int kButtonKinds = 9;

    explicit TMediaPlayer(QWidget *parent = nullptr);
    ~TMediaPlayer() override;

    // Properties.
    bool AutoOpen() const { return m_autoOpen; }
    void SetAutoOpen(bool v) { m_autoOpen = v; }
    bool AutoEnable() const { return m_autoEnable; }
    void SetAutoEnable(bool v);
    bool AutoRewind() const { return m_autoRewind; }
    void SetAutoRewind(bool v) { m_autoRewind = v; }
    TMPDeviceTypes DeviceType() const { return m_deviceType; }
    void SetDeviceType(TMPDeviceTypes v) { m_deviceType = v; }
    bool Shareable() const { return m_shareable; }
    void SetShareable(bool v) { m_shareable = v; }
    QString FileName() const { return m_fileName; }
    void SetFileName(const QString &v) { m_fileName = v; }
    QString VisibleButtons() const;
    void SetVisibleButtons(const QString &kinds);
    QString EnabledButtons() const;
    void SetEnabledButtons(const QString &kinds);
    QString ColoredButtons() const;
    void SetColoredButtons(const QString &kinds);

    // The window calls this once all its components exist: with AutoOpen the
    // device opens, and a refusal goes on to the caller.
    void Loaded();

    // The device operations. Only a refused open and an operation without an
    // open device raise EMCIDeviceError; every other refusal is stored.
    void Open();
    void Close();
    void Play();
    void Stop();
    void Pause();
    void Next();
    void Previous();
    void Eject();
    void SetPosition(int tmsf); // seek to the value (seek to track), waits
    void Rewind();              // seek to the start of the disc

    // Queries of the open device (they raise "No MCI device open" without one).
    TMPModes Mode();
    int Position();
    int Length();
    int TrackPosition(int track);
    int Error() const { return m_error; }
    int DeviceID() const { return int(m_deviceId); }
    bool CanEject() const { return m_canEject; }

    // The buttons, for tests and the window: whether a kind is usable now,
    // and where it stands (empty for a hidden kind).
    bool ButtonUsable(int kind) const;
    QRect ButtonRect(int kind) const;
    // A kind's short name ("play" ... "eject"), which also names its glyphs.
    static const char *ButtonKindName(int kind);
    int FocusedButton() const { return m_focused; }
    // A press of the button of `kind` as a click on it makes (a screen
    // reader's press, for one); a grey or hidden button ignores it.
    void PressButton(int kind);

    QSize sizeHint() const override { return QSize(225, 20); }

signals:
    void commandSent(const QString &command);
    // The device's notice of how a play of this bar ended (mci::NotifyCode).
    void notified(int notifyCode);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    using Kinds = std::bitset<kButtonKinds>;
    static Kinds parseKinds(const QString &text);
    static QString kindsText(Kinds kinds);

    void checkOpen() const;
    void send(const QString &command) { emit commandSent(command); }
    quint32 status(mci::StatusItem item, const QString &trace, std::optional<quint32> track = {});
    mci::NotifyTarget notifyTarget();
    void onNotify(mci::MCIDEVICEID id, int code);
    void playLocked();
    void goToTrackStart(quint32 target);

    // Which buttons are usable, by the bar's rules.
    void usableAfterOpen(bool playing);
    void usableAfterPlay();
    void usableAfterStop();

    int buttonAt(const QPoint &pos) const;
    int moveFocus(int from, int step) const;
    void pressButton(int kind);
    void drawButton(QPainter &p, int kind, const QRect &r, bool down);

    bool m_autoOpen = true;
    bool m_autoEnable = true;
    bool m_autoRewind = true;
    TMPDeviceTypes m_deviceType = dtAutoSelect;
    bool m_shareable = false;
    QString m_fileName;
    Kinds m_visible;
    Kinds m_enabled;
    Kinds m_colored;

    bool m_open = false;
    mci::MCIDEVICEID m_deviceId = 0;
    int m_error = 0;
    bool m_canEject = false;
    bool m_canPlay = false;
    bool m_canRecord = false;
    std::optional<quint32> m_from; // the pending start position
    bool m_nextPlayed = false;     // the last next or previous played on
    Kinds m_usable;

    int m_focused = btPlay;
    int m_pressed = -1; // the button under a held left mouse button
    bool m_pressedInside = false;
};

} // namespace vcl
