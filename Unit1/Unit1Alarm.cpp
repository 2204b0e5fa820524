// Alarm: guided entry of track and time, arming, the clock tick that fires
// the alarm, and stopping it.
#include "Unit1/Texts.h"
#include "Unit1/Unit1.h"

#include "sys/LocaleTime.h"
#include "vcl/StdCtrls.h"
#include "vcl/Vcl.h"

namespace {
void pump() { vcl::Application()->ProcessMessages(); }
QString L(const char *text) { return QString::fromLatin1(text); }
} // namespace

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
    pump();
    AlarmFieldOverLong();
    pump();
}

bool TForm1::AlarmFieldOverLong()
{
    if (Edit1->Text().length() <= texts::AlarmTextMaxLength)
        return false;
    Edit1->SetText(L(texts::Error));
    SpinEdit2->SetText(QStringLiteral("00"));
    SpinEdit3->SetText(QStringLiteral("00"));
    vcl::SetFocus(SpinEdit1);
    return true;
}

// ---- Arming ----------------------------------------------------------------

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
    Edit1->SetText(SpinEdit1->Text() + QLatin1Char(':') + SpinEdit2->Text() + QLatin1Char(':') + SpinEdit3->Text());
    AMClock1->setVisible(true);
    if (CheckBox1->Checked())
        Edit1->SetText(Edit1->Text() + QLatin1Char(' ') + CheckBox1->Caption());
    if (CheckBox2->Checked())
        Edit1->SetText(Edit1->Text() + QLatin1Char(' ') + CheckBox2->Caption());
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

void TForm1::GradBtn5Click(QObject *) { SetAlarmFromButton(true); }
void TForm1::BitBtn3Click(QObject *) { SetAlarmFromButton(false); }

void TForm1::SetAlarm1Click(QObject *)
{
    Edit1->SetText(SpinEdit1->Text() + QLatin1Char(':') + SpinEdit2->Text() + QLatin1Char(':') + SpinEdit3->Text());
    if (CheckBox1->Checked())
        Edit1->SetText(Edit1->Text() + QLatin1Char(' ') + CheckBox1->Caption());
    if (CheckBox2->Checked())
        Edit1->SetText(Edit1->Text() + QLatin1Char(' ') + CheckBox2->Caption());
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
    const QString now = sys::CurrentTimeText();
    if (Edit1->Text() == now)
        DRLabel1->SetBlink(TDRLabel::blHiLo);
    pump();
    if (Edit1->Text() == now)
        DRLabel1->SetCaption(L(texts::RiseAndShine));
    pump();
    if (Edit1->Text() == now)
        SetCaption(L(texts::GoodMorning));
    pump();
    Edit2->SetText(now);
    if (Edit1->Text() == now)
        MediaPlayer1->Play();
    pump();
    if (Edit1->Text() == now)
        Edit1->SetText(L(texts::WakeUp));
    pump();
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

void TForm1::GradBtn4Click(QObject *) { StopAlarmFromButton(); }
void TForm1::BitBtn4Click(QObject *) { StopAlarmFromButton(); }

void TForm1::StopAlarm1Click(QObject *)
{
    pump();
    RestoreIdleDisplays();
    MediaPlayer1->Stop();
    MediaPlayer1->Rewind();
    MediaPlayer1->Close();
    AMAdvLed2->SetLedOn(false);
    MediaPlayer1->Open();
    pump();
}
