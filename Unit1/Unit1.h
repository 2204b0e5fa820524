// The main window: one member per component of its description (Unit1.ui and
// the non-visual components created in the constructor), one member function
// per handler. The controls are the program's whole state.
#pragma once

#include "ui_Unit1.h"

#include <QDateTime>
#include <QMainWindow>

#include <functional>

class QMenu;
class TJustOne32;
class TCaptionControl;
class TWinTaskbar;
namespace vcl {
class TTimer;
}
namespace sys {
class WakeGuard;
}
class WakeUpWatch;
class TMpris;
class TWakeNotice;

class TForm1 : public QMainWindow, public Ui::TForm1
{
    Q_OBJECT
public:
    // Builds the window from its description in creation order, then runs
    // FormCreate. A second copy of the program ends while the window is built;
    // a CD device that can't be opened makes the constructor throw.
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Non-visual components, created after the main menu in this order.
    TJustOne32 *JustOne321 = nullptr;
    TCaptionControl *CaptionControl1 = nullptr;
    TWinTaskbar *WinTaskbar1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    vcl::TTimer *Timer1 = nullptr;

    // Window caption as the window manager reads it.
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &caption);

    // Application shell
    void FormCreate(QObject *Sender);
    void GradBtn3Click(QObject *Sender);
    void BitBtn2Click(QObject *Sender);
    void Exit1Click(QObject *Sender);
    void Exit2Click(QObject *Sender);

    // Alarm entry guidance
    void SpinEdit4Change(QObject *Sender);
    void SpinEdit1Change(QObject *Sender);
    void SpinEdit2Change(QObject *Sender);
    void SpinEdit3Change(QObject *Sender);
    void CheckBox1Click(QObject *Sender);
    void CheckBox2Click(QObject *Sender);
    void Edit1Change(QObject *Sender);
    // Arming the alarm
    void GradBtn5Click(QObject *Sender);
    void BitBtn3Click(QObject *Sender);
    void SetAlarm1Click(QObject *Sender);
    // Clock tick and alarm firing
    void Timer1Timer(QObject *Sender);
    // Stopping the alarm
    void GradBtn4Click(QObject *Sender);
    void BitBtn4Click(QObject *Sender);
    void StopAlarm1Click(QObject *Sender);
    // The wake-up's stand-in sound when its music can't be heard: the chime,
    // or the window system's bell each second when no sound output opens.
    bool ChimeRinging() const;
    bool BellRinging() const;
    // Runs `then` once the notification server has answered the wake-up's
    // notice (at once without one, and after a short wait at the latest).
    void AfterWakeNotice(std::function<void()> then);

    // CD commands
    void PlayCd1Click(QObject *Sender);
    void PauseCd1Click(QObject *Sender);
    void StopCd1Click(QObject *Sender);
    void NextTrack1Click(QObject *Sender);
    void PreviousTrack1Click(QObject *Sender);
    void EjectCd1Click(QObject *Sender);
    void PlayCd2Click(QObject *Sender);
    void PauseCd2Click(QObject *Sender);
    void StopCd2Click(QObject *Sender);
    void NextTrack2Click(QObject *Sender);
    void RevTrack1Click(QObject *Sender);
    void EjectCd2Click(QObject *Sender);

    // Tray icon and window visibility
    void WinTaskbar1Click(QObject *Sender);
    void Show1Click(QObject *Sender);
    void Hide1Click(QObject *Sender);
    void Hide2Click(QObject *Sender);
    void GradBtn6Click(QObject *Sender);
    void BitBtn7Click(QObject *Sender);
    // Title label, status light, clock and calendar
    void GradBtn2Click(QObject *Sender);
    void BitBtn5Click(QObject *Sender);
    void TurnBlinkOff1Click(QObject *Sender);
    void BlinkTurnOff1Click(QObject *Sender);
    void AMClock1Click(QObject *Sender);
    void Calendar1Change(QObject *Sender);
    void GradBtn8Click(QObject *Sender);
    void BitBtn6Click(QObject *Sender);
    void HideCalClock2Click(QObject *Sender);
    void HideCalClock1Click(QObject *Sender);
    // Display options
    void TooltipHelpOff1Click(QObject *Sender);
    void ToolTipHelpOn1Click(QObject *Sender);
    void LowResControlsOn1Click(QObject *Sender);
    void LowResOn1Click(QObject *Sender);
    void LowResControlsOff1Click(QObject *Sender);
    void HiResOn1Click(QObject *Sender);
    void Panel3Click(QObject *Sender);
    void Panel1Click(QObject *Sender);
    void GroupBox1Click(QObject *Sender);
    void GroupBox2Click(QObject *Sender);
    void GroupBox3Click(QObject *Sender);
    void Panel2Click(QObject *Sender);
    void DRLabel1Click(QObject *Sender);
    void NetGradient2Click(QObject *Sender);
    void NetGradient3Click(QObject *Sender);
    // Help, About and volume control
    void GradBtn1Click(QObject *Sender);
    void BitBtn1Click(QObject *Sender);
    void Help1Click(QObject *Sender);
    void Help2Click(QObject *Sender);
    void About1Click(QObject *Sender);
    void About2Click(QObject *Sender);
    void GradBtn7Click(QObject *Sender);
    void BitBtn8Click(QObject *Sender);

signals:
    // The window has closed: the program ends once the running handler returns.
    void closed();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BindEvents();
    // The over-long check of the alarm field; true when it was over-long.
    bool AlarmFieldOverLong();
    void SetAlarmFromButton(bool focusOwnButtonFirst);
    void StopAlarmFromButton();
    // The alarm text of the hour, minute and second boxes and the AM and PM
    // boxes, in the form of the current-time text (without its designator
    // when asked).
    QString AlarmTextOfBoxes(bool withDesignator) const;
    // The longest alarm text that is not over-long.
    int AlarmTextLimit() const;
    // The wake-up's play; when it makes no music the chime rings instead.
    void WakeUpPlay();
    // A stop command ends the chime or bell of a wake-up.
    void EndWakeUpChime();
    // The wake timer and sleep locks that follow the alarm field and the
    // wake-up, made the first time the alarm field changes.
    sys::WakeGuard *Wake();
    void RestoreIdleDisplays();
    void ExitCommand(bool closeDeviceFirst, bool leadingPump);
    void StopBlinkingFromButton();
    void HideCalendarAndClock();
    void ShowHiddenPicture(bool show);
    void SetLowResolutionSet(bool on);
    void ShowHelp(bool pumpBeforeBox);
    void HideToTray(bool openDevice);
    void ShowFromTray();
    void StartVolumeControl();
    // The desktop's media controls and the wake-up notification.
    void StartDesktopServices();
    void PostWakeNotice();
    void CloseWakeNotice();

    // The date and time of the previous tick (whole seconds); invalid until
    // the first tick.
    QDateTime m_previousTick;
    WakeUpWatch *m_wakeUpWatch = nullptr;
    TMpris *m_mpris = nullptr;
    TWakeNotice *m_wakeNotice = nullptr;
    sys::WakeGuard *m_wake = nullptr;
};

// The one main window of the running program.
extern TForm1 *Form1;
