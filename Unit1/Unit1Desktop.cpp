// The window on the desktop's own controls: the media keys and player
// controls (MPRIS) run the main menu's CD commands, Show and Exit; the
// wake-up's notification stops the alarm as "Stop Alarm Bell" does.
#include "Unit1/Texts.h"
#include "Unit1/Unit1.h"
#include "Unit1/Unit1_p.h"

#include "platform/packs/Mpris.h"
#include "platform/packs/WakeNotice.h"
#include "platform/packs/WinTaskbar.h"
#include "platform/vcl/Attention.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Vcl.h"

#include <memory>

using form1::L;

void TForm1::StartDesktopServices()
{
    // Each command as its menu item runs it: under the default error
    // handler, so a device error shows its box.
    auto command = [this](void (TForm1::*handler)(QObject *), QObject *sender) {
        return [this, handler, sender] { vcl::Application()->Dispatch([&] { (this->*handler)(sender); }); };
    };
    TMpris::Commands commands;
    commands.Raise = command(&TForm1::Show1Click, Show1);
    commands.Quit = command(&TForm1::Exit1Click, Exit1);
    commands.Play = command(&TForm1::PlayCd1Click, PlayCd1);
    commands.Pause = command(&TForm1::PauseCd1Click, PauseCd1);
    commands.Stop = command(&TForm1::StopCd1Click, StopCd1);
    commands.Next = command(&TForm1::NextTrack1Click, NextTrack1);
    commands.Previous = command(&TForm1::PreviousTrack1Click, PreviousTrack1);
    m_mpris = new TMpris(MediaPlayer1, std::move(commands), L(texts::ApplicationTitle),
                         L(texts::DesktopEntry), this);

    m_wakeNotice = new TWakeNotice(this);
    // The notice's action stops the alarm. A shown window takes the focus
    // with the token the notification server hands over for the action (the
    // user acted, so the desktop lets it); a hidden one stays in the tray.
    auto token = std::make_shared<QString>();
    connect(m_wakeNotice, &TWakeNotice::activationTokenArrived, this,
            [token](const QString &t) { *token = t; });
    m_wakeNotice->OnAction = [this, token, stop = command(&TForm1::GradBtn4Click, GradBtn4)] {
        if (!token->isEmpty() && isVisible())
            vcl::DemandAttention(this, *token);
        token->clear();
        stop();
    };
}

void TForm1::PostWakeNotice()
{
    // A desktop that shows one banner at a time (GNOME Shell) keeps the one
    // it shows while the user is idle: every earlier notice of the program's
    // is withdrawn first, so that none holds the banner the wake-up needs.
    WinTaskbar1->CloseMessage();
    m_wakeNotice->Close();
    m_wakeNotice->Show(L(texts::ApplicationTitle), L(texts::DesktopEntry), L(texts::RiseAndShine),
                       L(texts::WakeNoticeBody).arg(Edit1->Text()).arg(SpinEdit4->Value()),
                       L(texts::StopAlarmBell));
}

void TForm1::AfterWakeNotice(std::function<void()> then)
{
    if (m_wakeNotice)
        m_wakeNotice->WhenAnswered(std::move(then));
    else
        then();
}

void TForm1::CloseWakeNotice()
{
    if (m_wakeNotice)
        m_wakeNotice->Close();
}
