// Alarm: guided entry of track and time, arming, the clock tick that fires
// the alarm, and stopping it.
#include "Unit1/Texts.h"
#include "Unit1/Unit1.h"
#include "Unit1/Unit1_p.h"

#include "platform/mci/AlarmVolume.h"
#include "platform/mci/Chime.h"
#include "platform/mci/Mci.h"
#include "platform/packs/WinTaskbar.h"
#include "platform/sys/AlarmMoment.h"
#include "platform/sys/Clock.h"
#include "platform/sys/LocaleTime.h"
#include "platform/sys/Wake.h"
#include "platform/vcl/Attention.h"
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

using form1::L;
using form1::pump;

namespace {

// A spin box's value, brought into its range as the box does when the focus
// leaves it.
int boxValue(const vcl::TSpinEdit *box)
{
    return std::clamp(box->Value(), box->MinValue(), box->MaxValue());
}

// Whether the alarm's moment came after the previous tick and at or before
// this one: a second that no tick fell in (the thread held up, the machine
// asleep, the clock set forward), or a time of day that the clock skipped
// this night (it comes at the first second after the gap). Nothing is caught
// up before the first tick or when the clock went backwards.
bool AlarmSecondPassed(const QString &alarm, const sys::TimeFormat &format, const QDateTime &previous,
                       const QDateTime &now)
{
    if (!previous.isValid())
        return false;
    const std::optional<QTime> time = sys::ParseTime(alarm, format);
    return time && sys::AlarmMomentPassedHere(previous, now, *time);
}

// How long the music may stay unheard after the play before the wake-up
// counts as silent; a run of unreadable sectors counts from the drive's own
// limit (mci::kUnreadableLimitSectors, two seconds of music).
constexpr qint64 kSilentMs = 2000;
constexpr int kWatchIntervalMs = 100;
} // namespace

// Watches the wake-up's music. When the play makes none (refused, no device,
// the sound output failing or taking nothing, the disc unreadable), the
// built-in chime rings instead until a stop command; when no sound output
// opens at all, the window system's bell rings each second and the window
// shows, so that a wake-up that can't be heard is at least seen.
class WakeUpWatch : public QObject
{
public:
    explicit WakeUpWatch(TForm1 *form) : QObject(form), m_form(form)
    {
        m_poll.setInterval(kWatchIntervalMs);
        connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
        m_bell.setInterval(1000);
        connect(&m_bell, &QTimer::timeout, this, [] { vcl::MessageBeep(); });
        connect(&m_chime, &mci::Chime::outputFailed, this, [this] { startBell(); });
        connect(form->MediaPlayer1, &vcl::TMediaPlayer::notified, this, [this](int code) { notified(code); });
        // The media bar's own stop button ends the ringing as the stop commands do.
        connect(form->MediaPlayer1, &vcl::TMediaPlayer::commandSent, this, [this](const QString &command) {
            if (command == QLatin1String("stop"))
                End();
        });
    }

    // The wake-up's play was accepted: watch that it is heard. `before` are
    // the drive's figures from before the play (the reader starts at once).
    void Watch(const mci::PlaybackStats &before)
    {
        Silence();
        m_device = mci::MCIDEVICEID(m_form->MediaPlayer1->DeviceID());
        m_lastRead = before.sectorsRead;
        m_lastSkipped = before.sectorsSkipped;
        m_unreadableRun = 0;
        m_since.start();
        m_poll.start();
    }

    // The wake-up makes no music: ring.
    void NoMusic()
    {
        m_poll.stop();
        if (m_ringing)
            return;
        m_ringing = true;
        m_chime.Start();
    }

    // The wake-up is over: silent, and the output given back as it was.
    void End()
    {
        Silence();
        mci::AlarmVolume::Restore();
    }

    void Silence()
    {
        m_poll.stop();
        m_device = 0;
        if (!m_ringing)
            return;
        m_ringing = false;
        m_bell.stop();
        m_chime.Stop();
    }

    bool ChimeRinging() const { return m_ringing && m_chime.Ringing(); }
    bool BellRinging() const { return m_ringing && m_bell.isActive(); }

private:
    void notified(int code)
    {
        if (!m_device || mci::MCIDEVICEID(m_form->MediaPlayer1->DeviceID()) != m_device)
            return;
        if (code == mci::MCI_NOTIFY_FAILURE)
            NoMusic();
        else if (code != mci::MCI_NOTIFY_SUPERSEDED)
            End(); // the music ran to its end, or something stopped it
    }

    void poll()
    {
        quint32 mode = 0;
        if (mci::Status(m_device, mci::MCI_STATUS_MODE, &mode) != mci::MMSYSERR_NOERROR
            || mode != mci::MCI_MODE_PLAY) {
            // Ended, paused or closed: a failure comes as the play's notice.
            m_poll.stop();
            return;
        }
        const mci::PlaybackStats s = mci::Stats(m_device);
        if (s.samplesHeard == 0 && m_since.elapsed() >= kSilentMs) {
            NoMusic(); // the sound output takes nothing
            return;
        }
        const qint64 read = s.sectorsRead - m_lastRead, skipped = s.sectorsSkipped - m_lastSkipped;
        m_lastRead = s.sectorsRead;
        m_lastSkipped = s.sectorsSkipped;
        if (read > 0)
            m_unreadableRun = skipped == read ? m_unreadableRun + skipped : 0;
        if (m_unreadableRun >= mci::kUnreadableLimitSectors)
            NoMusic(); // the disc plays as silence
    }

    void startBell()
    {
        if (!m_ringing)
            return;
        vcl::MessageBeep();
        m_bell.start();
        // Seen, if not heard: the window comes out of the tray or the task
        // bar and asks the desktop for the focus (on Wayland through its
        // activation protocol), and is marked as wanting attention. Asked
        // once the wake-up's notice is there: a desktop that refuses the
        // focus posts a notice of its own ("is ready"), which then queues
        // behind the critical one instead of taking the banner.
        m_form->AfterWakeNotice([watch = QPointer<WakeUpWatch>(this)] {
            if (watch && watch->m_ringing)
                vcl::DemandAttention(watch->m_form);
        });
    }

    TForm1 *m_form;
    mci::Chime m_chime;
    QTimer m_poll;
    QTimer m_bell;
    QElapsedTimer m_since;
    mci::MCIDEVICEID m_device = 0;
    qint64 m_lastRead = 0;
    qint64 m_lastSkipped = 0;
    qint64 m_unreadableRun = 0;
    bool m_ringing = false;
};

// ---- Entry guidance --------------------------------------------------------

void TForm1::SpinEdit4Change(QObject *)
{
    vcl::SetFocus(SpinEdit1);
    pump();
    SetCaption(L(texts::PickHour));
    pump();
}

void TForm1::SpinEdit1Change(QObject *)
{
    SetCaption(L(texts::PickMinute));
    pump();
    SpinEdit3->SetText(QStringLiteral("00"));
    pump();
    SpinEdit2->SetText(QStringLiteral("00"));
    pump();
    vcl::SetFocus(SpinEdit2);
    pump();
}

void TForm1::SpinEdit2Change(QObject *)
{
    SetCaption(L(texts::PickSecond));
    pump();
    vcl::SetFocus(SpinEdit3);
    pump();
}

void TForm1::SpinEdit3Change(QObject *)
{
    if (SpinEdit2->Text().length() > 2) {
        vcl::SetFocus(SpinEdit2);
        if (SpinEdit2->Text().length() > 2)
            SpinEdit2->SetText(QStringLiteral("00"));
    }
    if (SpinEdit3->Text().length() > 2) {
        vcl::SetFocus(SpinEdit3);
        if (SpinEdit3->Text().length() > 2)
            SpinEdit3->SetText(QStringLiteral("00"));
    }
    pump();
    SetCaption(L(texts::ClickSetAlarmCaption));
    pump();
    DRLabel1->SetCaption(L(texts::ClickSetAlarmTitle));
    pump();
    vcl::SetFocus(GradBtn5);
}

void TForm1::CheckBox1Click(QObject *)
{
    if (CheckBox1->Checked())
        CheckBox2->SetChecked(false);
    vcl::SetFocus(GradBtn5);
}

void TForm1::CheckBox2Click(QObject *)
{
    if (CheckBox2->Checked())
        CheckBox1->SetChecked(false);
    vcl::SetFocus(GradBtn5);
}

void TForm1::Edit1Change(QObject *)
{
    Wake()->AlarmTextChanged(Edit1->Text());
    pump();
    AlarmFieldOverLong();
    pump();
}

// Not below 11 characters, and never short of a current-time text of the
// user's locale (designators such as "p.m." make it longer).
int TForm1::AlarmTextLimit() const
{
    return std::max(texts::AlarmTextMaxLength, sys::LongestTimeText(sys::SystemTimeFormat()));
}

bool TForm1::AlarmFieldOverLong()
{
    if (Edit1->Text().length() <= AlarmTextLimit())
        return false;
    Edit1->SetText(L(texts::Error));
    SpinEdit2->SetText(QStringLiteral("00"));
    SpinEdit3->SetText(QStringLiteral("00"));
    vcl::SetFocus(SpinEdit1);
    return true;
}

// ---- Arming ----------------------------------------------------------------

// Formed as the tick forms the current-time text, so that the two can be
// equal under any locale: the hour box and AM or PM give the hour of the day
// (neither box checked reads as AM), minute and second come from their boxes.
// A box whose text lies outside its range counts with the nearest bound.
QString TForm1::AlarmTextOfBoxes(bool withDesignator) const
{
    const bool pm = CheckBox2->Checked() && !CheckBox1->Checked();
    const QTime time(sys::HourOfDay(boxValue(SpinEdit1), pm), boxValue(SpinEdit2), boxValue(SpinEdit3));
    return sys::FormatTime(time, sys::SystemTimeFormat(), withDesignator);
}

void TForm1::SetAlarmFromButton(bool focusOwnButtonFirst)
{
    if (focusOwnButtonFirst)
        vcl::SetFocus(GradBtn5);
    pump();
    SetCaption(L(texts::WaitingToRing));
    pump();
    if (AlarmFieldOverLong())
        return;
    if (SpinEdit2->Value() < 10)
        SpinEdit2->SetText(QStringLiteral("0") + QString::number(SpinEdit2->Value()));
    if (SpinEdit3->Value() < 10)
        SpinEdit3->SetText(QStringLiteral("0") + QString::number(SpinEdit3->Value()));
    // The field is written once with the time and again for each designator
    // box that the steps look at; each write runs the field's change handler,
    // so the three writes stay as they are.
    Edit1->SetText(AlarmTextOfBoxes(false));
    AMClock1->setVisible(true);
    if (CheckBox1->Checked() || !CheckBox2->Checked())
        Edit1->SetText(AlarmTextOfBoxes(true));
    if (CheckBox2->Checked())
        Edit1->SetText(AlarmTextOfBoxes(true));
    MediaPlayer1->SetPosition(SpinEdit4->Value());
    DRLabel1->SetBlink(TDRLabel::blBlink);
    DRLabel1->SetCaption(L(texts::WaitingToRing));
    AMAdvLed2->SetLedOn(true);
    pump();
    SetCaption(L(texts::WaitingToRing));
    pump();
    vcl::SetFocus(SpinEdit4);
    pump();
}

void TForm1::GradBtn5Click(QObject *)
{
    SetAlarmFromButton(true);
}
void TForm1::BitBtn3Click(QObject *)
{
    SetAlarmFromButton(false);
}

void TForm1::SetAlarm1Click(QObject *)
{
    // Written up to three times on purpose, as in SetAlarmFromButton.
    Edit1->SetText(AlarmTextOfBoxes(false));
    if (CheckBox1->Checked() || !CheckBox2->Checked())
        Edit1->SetText(AlarmTextOfBoxes(true));
    if (CheckBox2->Checked())
        Edit1->SetText(AlarmTextOfBoxes(true));
    MediaPlayer1->SetPosition(SpinEdit4->Value());
    pump();
    DRLabel1->SetBlink(TDRLabel::blBlink);
    pump();
    DRLabel1->SetCaption(L(texts::WaitingToRingMenu));
    pump();
    MediaPlayer1->Open();
    pump();
}

// ---- The clock tick ----------------------------------------------------------

void TForm1::Timer1Timer(QObject *)
{
    pump();
    const QDateTime clock = sys::Clock::Now();
    const QDateTime tick = clock.addMSecs(-clock.time().msec());
    const sys::TimeFormat format = sys::SystemTimeFormat();
    const QString now = sys::FormatTime(tick.time(), format);
    // Remembered before the first pump: a tick that runs inside one of this
    // tick's pumps starts from this second.
    const QDateTime previous = std::exchange(m_previousTick, tick);
    // The alarm's second came and went without a tick: it fires now, with the
    // same steps, unless a command changes the alarm field meanwhile.
    const QString alarm = Edit1->Text();
    const bool caughtUp = alarm != now && AlarmSecondPassed(alarm, format, previous, tick);
    auto due = [&] { return Edit1->Text() == now || (caughtUp && Edit1->Text() == alarm); };

    if (due())
        DRLabel1->SetBlink(TDRLabel::blHiLo);
    pump();
    if (due())
        DRLabel1->SetCaption(L(texts::RiseAndShine));
    pump();
    if (due())
        SetCaption(L(texts::GoodMorning));
    pump();
    Edit2->SetText(now);
    if (due())
        WakeUpPlay();
    pump();
    if (due())
        Edit1->SetText(L(texts::WakeUp));
    pump();
}

void TForm1::WakeUpPlay()
{
    Wake()->SetRinging(true);
    if (!m_wakeUpWatch)
        m_wakeUpWatch = new WakeUpWatch(this);
    const mci::PlaybackStats before = mci::Stats(mci::MCIDEVICEID(MediaPlayer1->DeviceID()));
    PostWakeNotice();
    mci::AlarmVolume::Raise();
    mci::MarkAlarmPlay(mci::MCIDEVICEID(MediaPlayer1->DeviceID()));
    try {
        MediaPlayer1->Play();
    } catch (...) {
        m_wakeUpWatch->NoMusic(); // no open device: the error box shows over the chime
        throw;
    }
    if (MediaPlayer1->Error() != mci::MMSYSERR_NOERROR)
        m_wakeUpWatch->NoMusic(); // refused: no disc, no sound output
    else
        m_wakeUpWatch->Watch(before);
}

void TForm1::EndWakeUpChime()
{
    CloseWakeNotice();
    Wake()->SetRinging(false);
    if (m_wakeUpWatch)
        m_wakeUpWatch->End();
}

sys::WakeGuard *TForm1::Wake()
{
    if (m_wake)
        return m_wake;
    m_wake = new sys::WakeGuard(this); // goes with the window: the timer stops, the locks go
    connect(m_wake, &sys::WakeGuard::cannotWake, this, [this](const QString &reason) {
        std::fprintf(stderr, "%s\n", qPrintable(L(texts::CannotWakeLog).arg(reason)));
        WinTaskbar1->ShowMessage(vcl::Application()->Title(), L(texts::CannotWake));
    });
    // Back from sleep: the tick runs now, as a tick of the timer does, so
    // that an alarm whose second passed in the sleep rings at once (the
    // timer aims its next tick anew when the clock tells of its step).
    connect(m_wake, &sys::WakeGuard::resumed, this, [this] {
        if (Timer1->Enabled())
            vcl::Dispatch(Timer1->OnTimer, Timer1);
    });
    return m_wake;
}

bool TForm1::ChimeRinging() const
{
    return m_wakeUpWatch && m_wakeUpWatch->ChimeRinging();
}
bool TForm1::BellRinging() const
{
    return m_wakeUpWatch && m_wakeUpWatch->BellRinging();
}

// ---- Stopping ----------------------------------------------------------------

// Calendar and clock hidden, the title steady with its idle text, then the
// idle caption, each followed by a pump: shared by the alarm and CD stops.
void TForm1::RestoreIdleDisplays()
{
    Calendar1->setVisible(false);
    AMClock1->setVisible(false);
    DRLabel1->SetBlink(TDRLabel::blNone);
    DRLabel1->SetCaption(L(texts::IdleTitle));
    pump();
    SetCaption(L(texts::IdleCaption));
    pump();
}

void TForm1::StopAlarmFromButton()
{
    EndWakeUpChime();
    pump();
    MediaPlayer1->Open();
    RestoreIdleDisplays();
    Edit1->SetText(L(texts::NotYetSet));
    pump();
    AMAdvLed2->SetLedOn(false);
    MediaPlayer1->Stop();
    MediaPlayer1->Rewind();
    MediaPlayer1->Close();
    vcl::SetFocus(SpinEdit4);
    MediaPlayer1->Open();
    pump();
}

void TForm1::GradBtn4Click(QObject *)
{
    StopAlarmFromButton();
}
void TForm1::BitBtn4Click(QObject *)
{
    StopAlarmFromButton();
}

void TForm1::StopAlarm1Click(QObject *)
{
    EndWakeUpChime();
    pump();
    RestoreIdleDisplays();
    MediaPlayer1->Stop();
    MediaPlayer1->Rewind();
    MediaPlayer1->Close();
    AMAdvLed2->SetLedOn(false);
    MediaPlayer1->Open();
    pump();
}
