// The CD commands of the main menu and the pop-up menu.
#include "Unit1/Texts.h"
#include "Unit1/Unit1.h"
#include "Unit1/Unit1_p.h"

#include "platform/vcl/Vcl.h"

using form1::pump;

void TForm1::PlayCd1Click(QObject *)
{
    pump();
    MediaPlayer1->Open();
    MediaPlayer1->Play();
    pump();
}
void TForm1::PlayCd2Click(QObject *sender)
{
    PlayCd1Click(sender);
}

void TForm1::PauseCd1Click(QObject *)
{
    pump();
    MediaPlayer1->Pause();
    pump();
}
void TForm1::PauseCd2Click(QObject *sender)
{
    PauseCd1Click(sender);
}

void TForm1::NextTrack1Click(QObject *)
{
    pump();
    MediaPlayer1->Next();
    pump();
}
void TForm1::NextTrack2Click(QObject *sender)
{
    NextTrack1Click(sender);
}

void TForm1::PreviousTrack1Click(QObject *)
{
    pump();
    MediaPlayer1->Previous();
    pump();
}
void TForm1::RevTrack1Click(QObject *sender)
{
    PreviousTrack1Click(sender);
}

void TForm1::EjectCd1Click(QObject *)
{
    pump();
    MediaPlayer1->Eject();
    pump();
}
void TForm1::EjectCd2Click(QObject *sender)
{
    EjectCd1Click(sender);
}

// "Stop Cd" stops where the disc stands; the pop-up menu's "StopCd" opens the
// device first and rewinds the disc to its start before it stops.
void TForm1::StopCd1Click(QObject *)
{
    EndWakeUpChime();
    pump();
    RestoreIdleDisplays();
    MediaPlayer1->Stop();
    MediaPlayer1->Close();
    AMAdvLed2->SetLedOn(false);
    MediaPlayer1->Open();
    pump();
}

void TForm1::StopCd2Click(QObject *)
{
    EndWakeUpChime();
    pump();
    MediaPlayer1->Open();
    RestoreIdleDisplays();
    MediaPlayer1->Rewind();
    MediaPlayer1->Stop();
    MediaPlayer1->Close();
    AMAdvLed2->SetLedOn(false);
    MediaPlayer1->Open();
    pump();
}
