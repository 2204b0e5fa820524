// The main window's construction, FormCreate and the exit commands.
#include "Unit1/Unit1.h"
#include "Unit1/Texts.h"
#include "Unit1/Unit1_p.h"

#include "platform/packs/CaptionControl.h"
#include "platform/packs/JustOne32.h"
#include "platform/packs/WinTaskbar.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Hints.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QContextMenuEvent>
#include <QMenu>

// Brings up the main window, ties its controls to their handlers and runs the exit sequence. The
// constructor builds the described widgets first, then the tray icon, pop-up menu and timer,
// because BindEvents reaches through all of these pointers. Only then do the components load and
// the CD device open, and FormCreate comes last. Handlers are split by pumps, in which waiting
// events and timer ticks can run, so the state may change between two steps. The exit handlers all
// meet in ExitCommand, whose close() leads to closeEvent and the closed signal.
TForm1 *Form1 = nullptr;

using form1::pump;

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    // The panel tree, the status bar and the main menu, in description order.
    {
        // Lives only as long as this block, so it covers setupUi and is gone before
        // ApplyDescription runs.
        const vcl::DescriptionFonts fonts;
        setupUi(this);
    }
    vcl::ApplyDescription(this);
    // The menu bar's height depends on the desktop style, so it is added to a fixed 393 for the
    // rest: a bar of 22 pixels gives a height of 415.
    resize(608, menuBar()->sizeHint().height() + 393);

    // A second copy of the program ends here, before anything of it shows.
    JustOne321 = new TJustOne32(this);

    CaptionControl1 = new TCaptionControl(this);
    CaptionControl1->setObjectName(QStringLiteral("CaptionControl1"));

    WinTaskbar1 = new TWinTaskbar(this);
    WinTaskbar1->setObjectName(QStringLiteral("WinTaskbar1"));
    WinTaskbar1->SetHint(QString::fromLatin1(texts::TrayHint));
    WinTaskbar1->SetIcon(windowIcon());
    WinTaskbar1->SetShowIcon(true);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // The menu shows these actions without owning them. BindEvents connects the actions
    // themselves, so an entry here needs no connection of its own; the list order is the menu
    // order.
    for (QAction *item : {Show1, Hide1, Help2, About2, Exit2, BlinkTurnOff1, LowResOn1, HiResOn1,
                          HideCalClock1, PlayCd2, PauseCd2, StopCd2, NextTrack2, RevTrack1, EjectCd2})
        PopupMenu1->addAction(item);
    WinTaskbar1->SetPopupMenu(PopupMenu1);

    Timer1 = new vcl::TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    BindEvents(); // Timer1 ticks from here on, through the event loop or a pump

    // Every component exists: the components finish loading. The media bar
    // opens the CD device; a refusal ends the construction.
    DRLabel1->Loaded();
    AMAdvLed2->Loaded();
    vcl::InitHints(this);
    MediaPlayer1->Loaded();

    // Set only after the CD device has opened: if Loaded throws, the destructor does not run, and
    // the pointer must not be left on a window that was never finished.
    Form1 = this;
    StartDesktopServices();
    vcl::Application()->Dispatch([this] { FormCreate(this); });
}

TForm1::~TForm1()
{
    // Clears the pointer only if it still means this window; one set since by another window
    // stays.
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::SetCaption(const QString &caption)
{
    // An equal caption is not written again. SetAlarmFromButton sets its waiting text twice, and
    // the second write counts only if a handler changed the caption in between.
    if (windowTitle() != caption)
        setWindowTitle(caption);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // No close handler: closing is always allowed.
    QMainWindow::closeEvent(event);
    // The title bar's close button arrives here directly, without the steps of ExitCommand, so
    // whatever must follow every kind of closing belongs to this signal.
    emit closed();
}

void TForm1::contextMenuEvent(QContextMenuEvent *event)
{
    // Panels, group boxes, the controls drawn on them and the analog clock
    // leave the right-click to their parents: the window's pop-up menu opens.
    PopupMenu1->popup(event->globalPos());
    // Accepting keeps the event from travelling on to a parent. popup() returns at once, so the
    // menu is still open when this handler ends.
    event->accept();
}

void TForm1::BindEvents()
{
    // The assignment replaces the event's earlier handler, so an event has one at a time. The
    // handler pointer is captured by value because the lambda outlives this function.
    auto bind = [this](vcl::TNotifyEvent &event, void (TForm1::*handler)(QObject *)) {
        event = [this, handler](QObject *sender) { (this->*handler)(sender); };
    };
    // Menu items go through the application's Dispatch, while bind calls the handler directly. The
    // checked flag of triggered is dropped and the item itself is passed as the sender. With this
    // window as the context, the connection ends when the window is destroyed.
    auto bindItem = [this](QAction *item, void (TForm1::*handler)(QObject *)) {
        connect(item, &QAction::triggered, this,
                [this, item, handler] { vcl::Application()->Dispatch([&] { (this->*handler)(item); }); });
    };

    bind(Panel1->OnClick, &TForm1::Panel1Click);
    bind(Panel2->OnClick, &TForm1::Panel2Click);
    bind(Panel3->OnClick, &TForm1::Panel3Click);
    bind(DRLabel1->OnClick, &TForm1::DRLabel1Click);
    bind(NetGradient2->OnClick, &TForm1::NetGradient2Click);
    bind(NetGradient3->OnClick, &TForm1::NetGradient3Click);
    bind(GroupBox1->OnClick, &TForm1::GroupBox1Click);
    bind(GroupBox2->OnClick, &TForm1::GroupBox2Click);
    bind(GroupBox3->OnClick, &TForm1::GroupBox3Click);
    bind(Edit1->OnChange, &TForm1::Edit1Change);
    bind(SpinEdit4->OnChange, &TForm1::SpinEdit4Change);
    bind(SpinEdit1->OnChange, &TForm1::SpinEdit1Change);
    bind(SpinEdit2->OnChange, &TForm1::SpinEdit2Change);
    bind(SpinEdit3->OnChange, &TForm1::SpinEdit3Change);
    bind(CheckBox1->OnClick, &TForm1::CheckBox1Click);
    bind(CheckBox2->OnClick, &TForm1::CheckBox2Click);
    bind(AMClock1->OnClick, &TForm1::AMClock1Click);
    bind(Calendar1->OnClick, &TForm1::Calendar1Change);
    bind(Calendar1->OnChange, &TForm1::Calendar1Change);
    bind(GradBtn1->OnClick, &TForm1::GradBtn1Click);
    bind(GradBtn2->OnClick, &TForm1::GradBtn2Click);
    bind(GradBtn3->OnClick, &TForm1::GradBtn3Click);
    bind(GradBtn4->OnClick, &TForm1::GradBtn4Click);
    bind(GradBtn5->OnClick, &TForm1::GradBtn5Click);
    bind(GradBtn6->OnClick, &TForm1::GradBtn6Click);
    bind(GradBtn7->OnClick, &TForm1::GradBtn7Click);
    bind(GradBtn8->OnClick, &TForm1::GradBtn8Click);
    bind(BitBtn1->OnClick, &TForm1::BitBtn1Click);
    bind(BitBtn2->OnClick, &TForm1::BitBtn2Click);
    bind(BitBtn3->OnClick, &TForm1::BitBtn3Click);
    bind(BitBtn4->OnClick, &TForm1::BitBtn4Click);
    bind(BitBtn5->OnClick, &TForm1::BitBtn5Click);
    bind(BitBtn6->OnClick, &TForm1::BitBtn6Click);
    bind(BitBtn7->OnClick, &TForm1::BitBtn7Click);
    bind(BitBtn8->OnClick, &TForm1::BitBtn8Click);
    // Single and double click share one handler, which must therefore bear being run twice in a
    // row.
    bind(WinTaskbar1->OnClick, &TForm1::WinTaskbar1Click);
    bind(WinTaskbar1->OnDblClick, &TForm1::WinTaskbar1Click);

    bindItem(SetAlarm1, &TForm1::SetAlarm1Click);
    bindItem(StopAlarm1, &TForm1::StopAlarm1Click);
    bindItem(Hide2, &TForm1::Hide2Click);
    bindItem(TurnBlinkOff1, &TForm1::TurnBlinkOff1Click);
    bindItem(HideCalClock2, &TForm1::HideCalClock2Click);
    bindItem(ToolTipHelpOn1, &TForm1::ToolTipHelpOn1Click);
    bindItem(TooltipHelpOff1, &TForm1::TooltipHelpOff1Click);
    bindItem(LowResControlsOn1, &TForm1::LowResControlsOn1Click);
    bindItem(LowResControlsOff1, &TForm1::LowResControlsOff1Click);
    bindItem(Help1, &TForm1::Help1Click);
    bindItem(About1, &TForm1::About1Click);
    bindItem(Exit1, &TForm1::Exit1Click);
    bindItem(PlayCd1, &TForm1::PlayCd1Click);
    bindItem(PauseCd1, &TForm1::PauseCd1Click);
    bindItem(StopCd1, &TForm1::StopCd1Click);
    bindItem(NextTrack1, &TForm1::NextTrack1Click);
    bindItem(PreviousTrack1, &TForm1::PreviousTrack1Click);
    bindItem(EjectCd1, &TForm1::EjectCd1Click);
    bindItem(Show1, &TForm1::Show1Click);
    bindItem(Hide1, &TForm1::Hide1Click);
    bindItem(Help2, &TForm1::Help2Click);
    bindItem(About2, &TForm1::About2Click);
    bindItem(Exit2, &TForm1::Exit2Click);
    bindItem(BlinkTurnOff1, &TForm1::BlinkTurnOff1Click);
    bindItem(LowResOn1, &TForm1::LowResOn1Click);
    bindItem(HiResOn1, &TForm1::HiResOn1Click);
    bindItem(HideCalClock1, &TForm1::HideCalClock1Click);
    bindItem(PlayCd2, &TForm1::PlayCd2Click);
    bindItem(PauseCd2, &TForm1::PauseCd2Click);
    bindItem(StopCd2, &TForm1::StopCd2Click);
    bindItem(NextTrack2, &TForm1::NextTrack2Click);
    bindItem(RevTrack1, &TForm1::RevTrack1Click);
    bindItem(EjectCd2, &TForm1::EjectCd2Click);

    // Last: the timer's tick handler is attached and the timer, enabled by
    // default, starts ticking.
    bind(Timer1->OnTimer, &TForm1::Timer1Timer);
    Timer1->SetEnabled(true);
}

void TForm1::FormCreate(QObject *)
{
    pump();
    Timer1->SetEnabled(true); // already enabled: its rhythm goes on
    pump();
    // Set and pumped before the device is opened again, so the welcome text already stands if Open
    // is slow or throws.
    SetCaption(QString::fromLatin1(texts::WelcomeCaption));
    pump();
    MediaPlayer1->resize(555, MediaPlayer1->height());
    MediaPlayer1->setEnabled(true);
    MediaPlayer1->Open(); // already open: closes and opens again
    pump();
}

// With closeDeviceFirst, a failed Open is reported and passed over, and the device is closed after
// Stop, just before the window. Without it, an exception from Open leaves the function before the
// timer is stopped, so the window stays and goes on ticking.
void TForm1::ExitCommand(bool closeDeviceFirst, bool leadingPump)
{
    if (leadingPump)
        pump();
    bool deviceOpen = true;
    if (closeDeviceFirst) {
        // The pop-up menu's Exit is the way out of a window hidden in the
        // tray: a device that can't be opened shows its error and the
        // program still ends.
        try {
            MediaPlayer1->Open();
        } catch (const std::exception &e) {
            vcl::Application()->HandleException(e);
            deviceOpen = false;
        }
    } else {
        MediaPlayer1->Open();
    }
    pump();
    // Stopped before the farewell texts: a tick run by a later pump could otherwise reach the
    // alarm's second, replace them with the morning texts and start the music.
    Timer1->SetEnabled(false);
    pump();
    if (deviceOpen)
        MediaPlayer1->Stop();
    pump();
    SetCaption(QString::fromLatin1(texts::Goodbye));
    pump();
    DRLabel1->SetCaption(QString::fromLatin1(texts::Goodbye));
    pump();
    if (closeDeviceFirst && deviceOpen) {
        MediaPlayer1->Close();
        pump();
    }
    // Last, because closed() is emitted from within this call and the program ends once the
    // handler returns.
    close();
}

void TForm1::GradBtn3Click(QObject *)
{
    ExitCommand(false, true);
}
void TForm1::BitBtn2Click(QObject *)
{
    ExitCommand(false, true);
}
void TForm1::Exit1Click(QObject *)
{
    ExitCommand(false, true);
}
void TForm1::Exit2Click(QObject *)
{
    // If the device cannot be opened here, the error shows, the timer stops, both farewell texts
    // are set, Stop and Close are skipped, and the window still closes.
    ExitCommand(true, false);
}
