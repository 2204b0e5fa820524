// The window's own texts, used by several handlers.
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
inline constexpr char PickHour[] = "Pick your Hour to Wake at...";
inline constexpr char PickMinute[] = "Pick Your Minute to Wake at...";
inline constexpr char PickSecond[] = "Pick the Second to Wake at...";
inline constexpr char ClickSetAlarmCaption[] = "Now Click on the \"Set Alarm\" Button in Alarm Activation Box";
inline constexpr char ClickSetAlarmTitle[] = "Click \"Set Alarm\" Button";
inline constexpr char HelpText[] =
    "Just Start at the Track to Wake up to and it will walk you to the next step, then press Set Alarm Time "
    "Button... Tooltips are on each item to help guide you as well, so by all means use them to help guide you "
    "thru the program and its use";
inline constexpr int AlarmTextMaxLength = 11;
} // namespace texts
