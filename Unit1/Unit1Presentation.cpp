// Presentation: tray icon and window visibility, the displays' commands,
// display options, Help, About and the volume control.
#include "Unit1/Texts.h"
#include "Unit1/Unit1.h"
#include "Unit1/Unit1_p.h"

#include "platform/packs/WinTaskbar.h"
#include "platform/sys/Launcher.h"
#include "platform/vcl/Hints.h"
#include "platform/vcl/Vcl.h"

using form1::L;
using form1::pump;

// ---- Tray icon and window visibility -------------------------------------------

void TForm1::ShowFromTray()
{
    // Shown in its stored state first (minimised after a hide), then restored.
    auto showRestored = [this] {
        setVisible(true);
        setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    };
    pump();
    try {
        MediaPlayer1->Open();
    } catch (...) {
        // A device that can't be opened (a drive unplugged, an image moved
        // away) must not keep the window hidden for good: it comes back, and
        // the device's error shows over it.
        showRestored();
        throw;
    }
    showRestored();
    pump();
}

void TForm1::HideToTray(bool openDevice)
{
    pump();
    if (openDevice)
        MediaPlayer1->Open();
    setWindowState((windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
    // Without a notification area at this moment (a desktop without a tray,
    // or a tray that went away) nothing would be left to bring the window
    // back: it stays minimised in the task bar instead.
    if (WinTaskbar1->IconInTray()) {
        setVisible(false);
        WinTaskbar1->KeepReachable(this);
    }
    pump();
}

void TForm1::WinTaskbar1Click(QObject *)
{
    ShowFromTray();
}
void TForm1::Show1Click(QObject *)
{
    ShowFromTray();
}
void TForm1::Hide1Click(QObject *)
{
    HideToTray(true);
}
void TForm1::Hide2Click(QObject *)
{
    HideToTray(true);
}
void TForm1::GradBtn6Click(QObject *)
{
    HideToTray(false);
}
void TForm1::BitBtn7Click(QObject *sender)
{
    GradBtn6Click(sender);
}

// ---- Title label, status light, clock and calendar ------------------------------

void TForm1::StopBlinkingFromButton()
{
    pump();
    SetCaption(L(texts::IdleCaption));
    pump();
    DRLabel1->SetBlink(TDRLabel::blNone);
    pump();
}

void TForm1::GradBtn2Click(QObject *)
{
    StopBlinkingFromButton();
}
void TForm1::BitBtn5Click(QObject *)
{
    StopBlinkingFromButton();
}

void TForm1::TurnBlinkOff1Click(QObject *)
{
    pump();
    DRLabel1->SetBlink(TDRLabel::blNone);
    pump();
}
void TForm1::BlinkTurnOff1Click(QObject *sender)
{
    TurnBlinkOff1Click(sender);
}

void TForm1::AMClock1Click(QObject *)
{
    pump();
    Calendar1->setVisible(true);
    pump();
}

void TForm1::Calendar1Change(QObject *)
{
    pump();
    Calendar1->setVisible(false);
    pump();
}

void TForm1::HideCalendarAndClock()
{
    pump();
    Calendar1->setVisible(false);
    AMClock1->setVisible(false);
    pump();
}

void TForm1::GradBtn8Click(QObject *)
{
    HideCalendarAndClock();
}
void TForm1::BitBtn6Click(QObject *)
{
    HideCalendarAndClock();
}
void TForm1::HideCalClock2Click(QObject *)
{
    HideCalendarAndClock();
}
void TForm1::HideCalClock1Click(QObject *)
{
    HideCalendarAndClock();
}

// ---- Display options -------------------------------------------------------------

namespace {

// The controls whose tooltips the two tooltip commands switch; the others
// follow their parents. Both commands set the same 32 controls (DRLabel1 is
// named twice, to no effect), in the same order but for the Stop Blinking
// and Hide Calendar and Clock buttons (GradBtn2, GradBtn8), which "Tooltip
// Help On" sets after the other buttons: every control takes the same value
// from one command, so the order changes nothing and one list serves both.
void setTooltips(TForm1 *f, bool show)
{
    for (QWidget *control : std::initializer_list<QWidget *>{
             f->BitBtn1,   f->BitBtn2,   f->BitBtn3,     f->BitBtn4,   f->BitBtn5,   f->BitBtn6,
             f->BitBtn7,   f->BitBtn8,   f->Bevel3,      f->Bevel4,    f->Bevel5,    f->GroupBox1,
             f->GroupBox3, f->GroupBox2, f->DRLabel1,    f->GradBtn1,  f->GradBtn3,  f->GradBtn2,
             f->GradBtn8,  f->GradBtn4,  f->GradBtn5,    f->GradBtn6,  f->GradBtn7,  f->Edit1,
             f->Edit2,     f->SpinEdit1, f->SpinEdit2,   f->SpinEdit3, f->SpinEdit4, f->CheckBox1,
             f->CheckBox2, f->DRLabel1,  f->MediaPlayer1})
        vcl::SetShowHint(control, show);
}

} // namespace

void TForm1::TooltipHelpOff1Click(QObject *)
{
    pump();
    setTooltips(this, false);
    pump();
}

void TForm1::ToolTipHelpOn1Click(QObject *)
{
    pump();
    setTooltips(this, true);
    pump();
}

void TForm1::SetLowResolutionSet(bool on)
{
    QWidget *const bitmapSet[] = {BitBtn1, BitBtn2, BitBtn3, BitBtn4, BitBtn5, BitBtn6, BitBtn7, BitBtn8};
    if (on) {
        // "Set Alarm" stays enabled under its twin: the entry guidance focuses it.
        for (QWidget *b : {GradBtn1, GradBtn2, GradBtn3, GradBtn4, GradBtn6, GradBtn7, GradBtn8})
            b->setEnabled(false);
        for (QWidget *b : bitmapSet)
            b->setVisible(true);
        for (QWidget *b : bitmapSet)
            b->setEnabled(true);
    } else {
        for (QWidget *b : {GradBtn1, GradBtn2, GradBtn3, GradBtn4, GradBtn5, GradBtn6, GradBtn7, GradBtn8})
            b->setEnabled(true);
        for (QWidget *b : bitmapSet)
            b->setVisible(false);
        for (QWidget *b : bitmapSet)
            b->setEnabled(false);
    }
}

void TForm1::LowResControlsOn1Click(QObject *)
{
    SetLowResolutionSet(true);
}
void TForm1::LowResOn1Click(QObject *)
{
    SetLowResolutionSet(true);
}
void TForm1::LowResControlsOff1Click(QObject *)
{
    SetLowResolutionSet(false);
}
void TForm1::HiResOn1Click(QObject *)
{
    SetLowResolutionSet(false);
}

void TForm1::ShowHiddenPicture(bool show)
{
    pump();
    Image5->setVisible(show);
    Image3->setVisible(!show);
    Image4->setVisible(!show);
    pump();
}

void TForm1::Panel3Click(QObject *)
{
    ShowHiddenPicture(true);
}
void TForm1::Panel1Click(QObject *)
{
    ShowHiddenPicture(true);
}
void TForm1::GroupBox1Click(QObject *)
{
    ShowHiddenPicture(false);
}
void TForm1::GroupBox2Click(QObject *)
{
    ShowHiddenPicture(false);
}
void TForm1::GroupBox3Click(QObject *)
{
    ShowHiddenPicture(false);
}
void TForm1::Panel2Click(QObject *)
{
    ShowHiddenPicture(false);
}
void TForm1::DRLabel1Click(QObject *)
{
    ShowHiddenPicture(false);
}
void TForm1::NetGradient2Click(QObject *)
{
    ShowHiddenPicture(false);
}
void TForm1::NetGradient3Click(QObject *)
{
    ShowHiddenPicture(false);
}

// ---- Help, About and volume control -------------------------------------------------

void TForm1::ShowHelp(bool pumpBeforeBox)
{
    pump();
    SetCaption(L(texts::IdleCaption));
    if (pumpBeforeBox)
        pump();
    vcl::Application()->MessageBox(L(texts::HelpText));
    pump();
}

void TForm1::GradBtn1Click(QObject *)
{
    ShowHelp(false);
}
void TForm1::BitBtn1Click(QObject *)
{
    ShowHelp(false);
}
void TForm1::Help1Click(QObject *)
{
    ShowHelp(true);
}
void TForm1::Help2Click(QObject *)
{
    ShowHelp(true);
}

void TForm1::About1Click(QObject *)
{
    pump();
    SetCaption(L(texts::IdleCaption));
    pump();
    vcl::Application()->MessageBox(L(texts::AboutText));
    pump();
}
void TForm1::About2Click(QObject *sender)
{
    About1Click(sender);
}

void TForm1::StartVolumeControl()
{
    pump();
    // Not waited for. Where no volume control can be started the user is told
    // so, rather than meeting a button that does nothing.
    QString program;
    switch (sys::StartVolumeControl(&program)) {
    case sys::VolumeControlStart::Started:
        break;
    case sys::VolumeControlStart::NotStarted:
        vcl::Application()->MessageBox(L(texts::VolumeControlNotStarted).arg(program));
        break;
    case sys::VolumeControlStart::NoneInstalled: {
        QStringList names;
        for (const QStringList &c : sys::VolumeControls())
            names << c.first();
        vcl::Application()->MessageBox(L(texts::NoVolumeControl).arg(names.join(QStringLiteral(", "))));
        break;
    }
    }
    pump();
}

void TForm1::GradBtn7Click(QObject *)
{
    StartVolumeControl();
}
void TForm1::BitBtn8Click(QObject *)
{
    StartVolumeControl();
}
