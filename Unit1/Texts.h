// Every text that the window's code writes (captions, titles, fields, box
// texts); the texts the window is drawn with at the start stay in its
// description, Unit1.ui.
//
// The layers below the window may not include this header, so the texts
// they write live in one header of each such layer:
//  - platform/vcl/VclTexts.h: the controls framework's texts, among them the
//    media bar's ("No MCI device open"), the failure lines and caption of the
//    start-up box;
//  - platform/mci/MciTexts.h: the CD audio device's error texts (what
//    GetErrorString answers).
// The reasons a rip cannot be played are put together from the file's path
// and the system's answer where they arise, in platform/mci/RipReader.cpp.
#pragma once

namespace texts {
inline constexpr char ApplicationTitle[] = "Dawnreel 4.0";
inline constexpr char IdleCaption[] = "Dawnreel 4.0 by Quellmore";
inline constexpr char IdleTitle[] = "Dawnreel 4.0";
inline constexpr char WelcomeCaption[] = "Welcome to the Dawnreel 4.0... ( Pick your Wakeup Track First )";
inline constexpr char Goodbye[] = "Goodbye...";
inline constexpr char TrayHint[] = "Single or Double Click=MainScreen, RightClick=Menu";
inline constexpr char WaitingToRing[] = "Waiting to Ring...";
inline constexpr char WaitingToRingMenu[] = "Waiting to Ring";
inline constexpr char RiseAndShine[] = "Rise and Shine!";
inline constexpr char GoodMorning[] = "Good Morning...";
inline constexpr char WakeUp[] = "Wake Up";
inline constexpr char NotYetSet[] = "Not Yet Set";
inline constexpr char Error[] = "Error";
// The desktop's media controls and the wake-up notification.
inline constexpr char DesktopEntry[] = "dawnreel"; // resources/dawnreel.desktop, and the icon's name
inline constexpr char StopAlarmBell[] = "Stop Alarm Bell";
inline constexpr char WakeNoticeBody[] = "%1, Track %2"; // the alarm text, the wake-up track
inline constexpr char PickHour[] = "Pick your Hour to Wake at...";
inline constexpr char PickMinute[] = "Pick Your Minute to Wake at...";
inline constexpr char PickSecond[] = "Pick the Second to Wake at...";
inline constexpr char ClickSetAlarmCaption[] =
    "Now Click on the \"Set Alarm\" Button in Alarm Activation Box";
inline constexpr char ClickSetAlarmTitle[] = "Click \"Set Alarm\" Button";
inline constexpr char HelpText[] =
    "Just Start at the Track to Wake up to and it will walk you to the next step, then press Set Alarm Time "
    "Button... Tooltips are on each item to help guide you as well, so by all means use them to help guide "
    "you "
    "thru the program and its use";
inline constexpr char AboutText[] = "Dawnreel 4.0 by Quellmore\n"
                                    "Cd-Rom Playing Alarm Clock System\n"
                                    "Wake up the Right Way!  To Music...\n\n"
                                    "Quellmore Software, quellmore@example.org";
// %1: the programs looked for, comma-separated.
inline constexpr char NoVolumeControl[] =
    "No volume control was found. Install one of these programs to set the volume: %1.";
// %1: the volume control's path.
inline constexpr char VolumeControlNotStarted[] = "The volume control %1 could not be started.";
// An alarm whose moment passed in a sleep of the computer more than ten
// minutes before the resume (the tray's balloon and standard error); %1: the
// alarm field's text.
inline constexpr char AlarmMissed[] =
    "The alarm of %1 was missed while the computer slept. It stays set for its next time.";
// Where no wake timer can be set for the alarm (the tray's balloon, once a run).
inline constexpr char CannotWake[] =
    "This alarm cannot wake the computer from sleep. The computer will be kept awake instead while the "
    "alarm is set.";
// The same on standard error; %1: why no wake timer could be set.
inline constexpr char CannotWakeLog[] =
    "Dawnreel: this alarm cannot wake the computer from sleep (%1); the computer will be kept awake "
    "instead.";
inline constexpr int AlarmTextMaxLength = 11;
} // namespace texts
